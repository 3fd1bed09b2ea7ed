#include "HostMessagePump.h"

#include <mutex>
#include <optional>

namespace {
std::mutex pump_mutex;
std::optional<VfMessagePump> host_pump;

std::optional<VfMessagePump> CurrentPump()
{
    const std::lock_guard lock(pump_mutex);
    return host_pump;
}
} // namespace

COM_EXPORT void VfSetHostMessagePump(const VfMessagePump* pump)
{
    const std::lock_guard lock(pump_mutex);
    if (pump)
        host_pump = *pump;
    else
        host_pump.reset();
}

COM_EXPORT BOOL VfHostProcessEvents()
{
    const auto pump = CurrentPump();
    if (!pump || !pump->process_events)
        return FALSE;
    pump->process_events(pump->context);
    return TRUE;
}

COM_EXPORT BOOL VfHostWaitUntil(std::int64_t deadline_ns)
{
    const auto pump = CurrentPump();
    if (!pump || !pump->wait_until)
        return FALSE;
    pump->wait_until(pump->context, deadline_ns);
    return TRUE;
}

COM_EXPORT BOOL VfHostWake()
{
    const auto pump = CurrentPump();
    if (!pump || !pump->wake)
        return FALSE;
    pump->wake(pump->context);
    return TRUE;
}
