#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace vistafold::platform {

class MessageLoop;

// A periodic timer of a message loop: while enabled and given an OnTimer handler, it
// fires every Interval milliseconds from that loop's message processing. Enabling it,
// or changing the interval, starts a new period. A handler that processes messages
// is not re-entered by its own timer.
class Timer {
public:
    explicit Timer(MessageLoop& loop);
    Timer();  // on the calling thread's loop
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    std::uint32_t Interval() const;
    void SetInterval(std::uint32_t milliseconds);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    std::function<void()> OnTimer;

    struct State;
private:
    MessageLoop& loop_;
    std::shared_ptr<State> state_;
};

} // namespace vistafold::platform
