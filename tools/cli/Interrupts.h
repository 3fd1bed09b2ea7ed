#pragma once
#include <functional>
#include <memory>

namespace vistafold::cli {

// Ctrl-C (SIGINT; on Windows also Ctrl-Break) while a watch lives: instead of ending the
// program at once, which would leave a download half-written or an upload half-stored on
// the phone, each press runs `on_interrupt` on the thread that made the watch, from its
// message loop, where the control's waits for the phone pick it up. One watch at a time.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> on_interrupt);
    ~InterruptWatch();  // Ctrl-C ends the program again
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether Ctrl-C has been pressed since the watch began.
    bool Interrupted() const;

    class Platform;  // the system's half

private:
    // Cleared when the watch ends, so that a press already handed to the loop runs nothing.
    std::shared_ptr<bool> alive_;
    std::unique_ptr<Platform> platform_;
};

// Whether the running watch has seen Ctrl-C; false without one. For the loops of commands
// that run one operation after another, so that they stop after the one it cancelled.
bool InterruptRequested();

} // namespace vistafold::cli
