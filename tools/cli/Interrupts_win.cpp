#include "tools/cli/Interrupts.h"

#include "platform/MessageLoop.h"

#include <atomic>
#include <mutex>
#include <windows.h>

namespace vistafold::cli {
namespace {

std::atomic<bool> interrupted{false};
// The running watch's loop and handler; the console calls its handler on a thread of its
// own, which hands each press to the loop.
std::mutex watch_mutex;
platform::MessageLoop* watch_loop = nullptr;
std::function<void()>* watch_handler = nullptr;

BOOL WINAPI NoteInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    const std::lock_guard<std::mutex> lock(watch_mutex);
    if (!watch_loop)
        return FALSE;
    interrupted = true;
    watch_loop->Post(*watch_handler);
    return TRUE;
}

} // namespace

class InterruptWatch::Platform {
public:
    // A press handed over just before the watch ends runs nothing once it has ended.
    explicit Platform(std::function<void()> on_interrupt)
        : on_interrupt_([on_interrupt = std::move(on_interrupt), alive = alive_] {
              if (*alive)
                  on_interrupt();
          })
    {
        {
            const std::lock_guard<std::mutex> lock(watch_mutex);
            interrupted = false;
            watch_loop = &platform::MessageLoop::Main();
            watch_handler = &on_interrupt_;
        }
        ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
    }
    ~Platform()
    {
        *alive_ = false;
        ::SetConsoleCtrlHandler(NoteInterrupt, FALSE);
        const std::lock_guard<std::mutex> lock(watch_mutex);
        watch_loop = nullptr;
        watch_handler = nullptr;
        interrupted = false;
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read and written on the loop's thread
    std::function<void()> on_interrupt_;
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : platform_(std::make_unique<Platform>(std::move(on_interrupt)))
{
}

InterruptWatch::~InterruptWatch() = default;

bool InterruptWatch::Interrupted() const
{
    return interrupted;
}

bool InterruptRequested()
{
    return interrupted;
}

} // namespace vistafold::cli
