#include "platform/Clock.h"

#include "platform/Clock_p.h"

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
    return SystemMillisecondCounter();
}

void SetMillisecondCounterSource(std::function<std::uint32_t()> source)
{
    OverrideSource() = std::move(source);
}

} // namespace vistafold::platform
