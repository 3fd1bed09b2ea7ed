#pragma once
#include <memory>

namespace vistafold::demo {

// Lends Qt's event processing to the component layer for the main thread, so that a
// control that waits for the phone inside a call keeps the window alive: its waits run
// Qt's events and sleep in Qt's event dispatcher. The other way round, Qt's loop runs the
// control library's own loop when it has work, so that the control's timers (the phone's
// status poll) and the work its threads hand over run between calls too, while the
// window is idle. Both while the object lives.
class QtHostPump {
public:
    QtHostPump();
    ~QtHostPump();
    QtHostPump(const QtHostPump&) = delete;
    QtHostPump& operator=(const QtHostPump&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace vistafold::demo
