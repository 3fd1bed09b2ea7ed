#pragma once
// Private to the message loop and its timers.
#include "platform/MessageLoop.h"
#include "platform/Timer.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vistafold::platform {

struct Timer::State {
    Timer* owner = nullptr;  // cleared when the timer is destroyed
    std::uint32_t interval = 1000;
    bool enabled = true;
    bool firing = false;
    SteadyClock::time_point due{};
};

struct MessageLoop::Impl {
    std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;  // guards queue and pump replacement against Post/Wake
    std::deque<std::function<void()>> queue;
    std::unique_ptr<MessagePump> pump;
    std::vector<std::shared_ptr<Timer::State>> timers;  // loop thread only
    int waits = 0;  // loop thread only: WaitScopes open

    void RunDueTimers(MessageLoop& loop);
    Deadline NextTimerDue() const;
};

} // namespace vistafold::platform
