#include "platform/Clock.h"

#include <windows.h>
#include <mmsystem.h>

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
    // The multimedia timer: milliseconds since the system started, wrapping after 49.7 days.
    return ::timeGetTime();
}

void SetMillisecondCounterSource(std::function<std::uint32_t()> source)
{
    OverrideSource() = std::move(source);
}

} // namespace vistafold::platform
