#include "support/Timers.h"

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

#include <algorithm>

namespace vistafold {
namespace {

// The tick at which the millisecond counter wraps back to tick 0.
constexpr std::uint32_t kLastTick = 0xFFFFFFFFu / kTickMilliseconds;

std::uint32_t TicksSince(std::uint32_t start, std::uint32_t now)
{
    return now >= start ? now - start : (kLastTick + 1 - start) + now;
}

// Milliseconds of the counter until `timer` expires, at least 1.
std::uint32_t MillisecondsLeft(const TTickTimer& timer)
{
    if (TickTimerExpired(timer))
        return 0;
    const std::uint32_t now_ms = platform::MillisecondCounter();
    const std::uint32_t now_tick = now_ms / kTickMilliseconds;
    const std::uint32_t requested = static_cast<std::uint32_t>(timer.ExpireTick - timer.StartTick);
    const std::uint32_t passed = TicksSince(static_cast<std::uint32_t>(timer.StartTick), now_tick);
    if (passed > requested)
        return 0;
    const std::uint32_t into_tick = now_ms % kTickMilliseconds;
    return (requested - passed + 1) * kTickMilliseconds - into_tick;
}

} // namespace

std::int32_t CurrentTick()
{
    return static_cast<std::int32_t>(platform::MillisecondCounter() / kTickMilliseconds);
}

std::int32_t SecondsToTicks(std::int32_t seconds)
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(seconds) * 1675 / 92);
}

void StartTickTimer(TTickTimer& timer, std::int32_t ticks)
{
    ticks = std::min(ticks, MaxTicks);
    timer.StartTick = CurrentTick();
    timer.ExpireTick = timer.StartTick + ticks;
}

void StartTickTimerSeconds(TTickTimer& timer, std::int32_t seconds)
{
    StartTickTimer(timer, SecondsToTicks(seconds));
}

bool TickTimerExpired(const TTickTimer& timer)
{
    const std::int32_t requested = timer.ExpireTick - timer.StartTick;
    if (requested < 0)
        return true;  // fewer than no ticks: more than that have passed already
    const auto now = static_cast<std::uint32_t>(CurrentTick());
    return TicksSince(static_cast<std::uint32_t>(timer.StartTick), now) > static_cast<std::uint32_t>(requested);
}

bool PumpUntil(const TTickTimer& timer, const std::function<bool()>& done)
{
    auto& loop = platform::MessageLoop::Main();
    const platform::MessageLoop::WaitScope waiting(loop);
    for (;;) {
        if (done())
            return true;
        if (TickTimerExpired(timer))
            return false;
        loop.ProcessMessages();
        if (done())
            return true;
        // Never longer than a second at a time, so that a counter that was replaced
        // in a test still gets looked at.
        const auto left = std::clamp<std::uint32_t>(MillisecondsLeft(timer), 1, 1000);
        loop.WaitForMessage(platform::SteadyClock::now() + std::chrono::milliseconds(left));
    }
}

void PumpingWait(std::int32_t count)
{
    TTickTimer timer;
    StartTickTimer(timer, count / 18);
    auto& loop = platform::MessageLoop::Main();
    const platform::MessageLoop::WaitScope waiting(loop);
    loop.ProcessMessages();
    PumpUntil(timer, [] { return false; });
}

} // namespace vistafold
