#pragma once
#include <cstdint>
#include <functional>

namespace vistafold::platform {

// A monotonic millisecond counter since an arbitrary start, wrapping at 2^32.
std::uint32_t MillisecondCounter();

// Replaces the counter's source on the calling thread (tests start timers just before the
// wrap this way). An empty function restores the system's clock.
void SetMillisecondCounterSource(std::function<std::uint32_t()> source);

} // namespace vistafold::platform
