/*
 * Counts milliseconds of the monotonic clock, cut to the low 32 bits so that they wrap at 2^32. An
 * installed source replaces it; that source is one function shared by all threads of the process.
 */
#include "platform/Clock.h"

#include <time.h>

namespace vistafold::platform {
namespace {
std::function<std::uint32_t()>& OverrideSource()
{
    static std::function<std::uint32_t()> source;
    return source;
}
} // namespace

std::uint32_t MillisecondCounter()
{
    if (auto& source = OverrideSource())
        return source();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits; the cast below keeps only the low 32.
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void SetMillisecondCounterSource(std::function<std::uint32_t()> source)
{
    OverrideSource() = std::move(source);
}

} // namespace vistafold::platform
