#pragma once
#include <cstdint>
#include <functional>

namespace vistafold {

// Coarse timers counted in ticks of 55 ms of the millisecond counter.
constexpr std::int32_t kTickMilliseconds = 55;
// The largest tick count a timer accepts: (2^31 - 1) div 55.
constexpr std::int32_t MaxTicks = 39045157;

struct TTickTimer {
    std::int32_t StartTick = 0;
    std::int32_t ExpireTick = 0;  // StartTick plus the requested count
};

// The current tick: the millisecond counter divided by 55.
std::int32_t CurrentTick();

// seconds * 1675 div 92: about 18.2 ticks per second.
std::int32_t SecondsToTicks(std::int32_t seconds);
void StartTickTimer(TTickTimer& timer, std::int32_t ticks);
void StartTickTimerSeconds(TTickTimer& timer, std::int32_t seconds);
// True once more ticks than requested have passed since the start, counted across a
// wrap of the millisecond counter.
bool TickTimerExpired(const TTickTimer& timer);

// Processes the main thread's messages until `done()` holds or the timer expires,
// blocking on the loop in between; `done()` is tested first. Returns `done()`.
bool PumpUntil(const TTickTimer& timer, const std::function<bool()>& done);

// Waits count div 18 ticks while processing the main thread's messages (at least once).
void PumpingWait(std::int32_t count);

} // namespace vistafold
