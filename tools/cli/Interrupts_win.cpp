/*
 * On Windows the console calls NoteInterrupt on a thread of its own for Ctrl-C and Ctrl-Break. A
 * mutex-guarded pointer to the running watch's callback lets it call on_press, and returning TRUE
 * keeps the default handler from ending the process.
 */
#include "tools/cli/Interrupts_p.h"

#include <mutex>
#include <windows.h>

namespace vistafold::cli {
namespace {

// What the running watch does with a press; the console calls its handler on a thread of
// its own.
std::mutex watch_mutex;
const std::function<void()>* watch_on_press = nullptr;

BOOL WINAPI NoteInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    const std::lock_guard<std::mutex> lock(watch_mutex);
    // With no watch, FALSE passes the event on to the next handler, and the default one ends the
    // program.
    if (!watch_on_press)
        return FALSE;
    (*watch_on_press)();
    return TRUE;
}

class ConsoleWatch final : public InterruptWatch::Platform {
public:
    explicit ConsoleWatch(std::function<void()> on_press) : on_press_(std::move(on_press))
    {
        {
            const std::lock_guard<std::mutex> lock(watch_mutex);
            watch_on_press = &on_press_;
        }
        ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
    }
    ~ConsoleWatch() override
    {
        ::SetConsoleCtrlHandler(NoteInterrupt, FALSE);
        // The lock waits for a handler call already running, so on_press_ is not used once the
        // watch is gone.
        const std::lock_guard<std::mutex> lock(watch_mutex);
        watch_on_press = nullptr;
    }
    ConsoleWatch(const ConsoleWatch&) = delete;
    ConsoleWatch& operator=(const ConsoleWatch&) = delete;

private:
    const std::function<void()> on_press_;
};

} // namespace

std::unique_ptr<InterruptWatch::Platform> InterruptWatch::Platform::Start(std::function<void()> on_press)
{
    return std::make_unique<ConsoleWatch>(std::move(on_press));
}

} // namespace vistafold::cli
