#pragma once
#include <memory>

namespace vistafold::demo {

// Lends Qt's event processing to the component layer for the main thread, so that a
// control that waits for the phone inside a call keeps the window alive: its waits run
// Qt's events and sleep in Qt's event dispatcher. Lent while the object lives.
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
