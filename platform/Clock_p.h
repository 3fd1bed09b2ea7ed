#pragma once
// Private to the clock: the system's own millisecond counter, one per platform.
#include <cstdint>

namespace vistafold::platform {

std::uint32_t SystemMillisecondCounter();

} // namespace vistafold::platform
