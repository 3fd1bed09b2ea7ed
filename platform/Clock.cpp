#include "platform/Clock.h"

#include "platform/Clock_p.h"

namespace vistafold::platform {
namespace {
// Per thread: a test that replaces the counter does not change another thread's ticks.
std::function<std::uint32_t()>& OverrideSource()
{
    thread_local std::function<std::uint32_t()> source;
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
