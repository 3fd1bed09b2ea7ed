/*
 * Ties each Timer to a shared State entry in its message loop's timer list, added on construction
 * and removed on destruction; the setters update that State and then wake the loop.
 */
#include "platform/MessageLoop_p.h"

#include <algorithm>

namespace vistafold::platform {

Timer::Timer(MessageLoop& loop) : loop_(loop), state_(std::make_shared<State>())
{
    state_->owner = this;
    state_->due = SteadyClock::now() + std::chrono::milliseconds(state_->interval);
    loop_.impl_->timers.push_back(state_);
}

Timer::Timer() : Timer(MessageLoop::Main()) {}

Timer::~Timer()
{
    // Cleared before the entry leaves the list, so anything still holding the shared State finds
    // no Timer behind it.
    state_->owner = nullptr;
    auto& timers = loop_.impl_->timers;
    timers.erase(std::remove(timers.begin(), timers.end(), state_), timers.end());
}

std::uint32_t Timer::Interval() const
{
    return state_->interval;
}

void Timer::SetInterval(std::uint32_t milliseconds)
{
    state_->interval = milliseconds;
    state_->due = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    loop_.Wake();
}

bool Timer::Enabled() const
{
    return state_->enabled;
}

void Timer::SetEnabled(bool enabled)
{
    // Only an off-to-on change restarts the period; enabling a timer that is already running keeps
    // its due time.
    if (enabled && !state_->enabled)
        state_->due = SteadyClock::now() + std::chrono::milliseconds(state_->interval);
    state_->enabled = enabled;
    loop_.Wake();
}

} // namespace vistafold::platform
