/*
 * Connects the platform's Ctrl-C catcher to the main message loop. Each press sets the
 * process-wide flag and posts a handler, which calls on_interrupt only while the watch's alive
 * flag is true. The flag is cleared when a watch starts and when it ends, so InterruptRequested
 * reports only presses seen by the running watch.
 */
#include "tools/cli/Interrupts.h"

#include "platform/MessageLoop.h"
#include "tools/cli/Interrupts_p.h"

#include <atomic>

namespace vistafold::cli {
namespace {

std::atomic<bool> interrupted{false};

} // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : alive_(std::make_shared<bool>(true))
{
    interrupted = false;
    platform::MessageLoop& loop = platform::MessageLoop::Main();
    // `alive_` is read and written on the loop's thread only.
    std::function<void()> handler = [on_interrupt = std::move(on_interrupt), alive = alive_] {
        if (*alive)
            on_interrupt();
    };
    platform_ = Platform::Start([&loop, handler = std::move(handler)] {
        interrupted = true;
        loop.Post(handler);
    });
}

InterruptWatch::~InterruptWatch()
{
    *alive_ = false;
    platform_.reset();
    interrupted = false;
}

bool InterruptWatch::Interrupted() const
{
    return interrupted;
}

bool InterruptRequested()
{
    return interrupted;
}

} // namespace vistafold::cli
