#include "HostMessagePump.h"

#include <atomic>
#include <mutex>
#include <new>
#include <optional>

// One thread's lent pump: held by its thread while that lives, and by every server loop
// that wakes the thread from elsewhere.
struct VfHostThread {
    std::atomic<int> references{1};
    std::mutex mutex;  // the pump against its removal while another thread wakes it
    std::optional<VfMessagePump> pump;
};

namespace {

// Null only when there was no memory for it: the thread then lends no pump.
struct SlotOfThisThread {
    VfHostThread* slot = new (std::nothrow) VfHostThread;
    ~SlotOfThisThread()
    {
        if (!slot)
            return;
        {
            const std::lock_guard lock(slot->mutex);
            slot->pump.reset();  // a pump whose thread has gone is woken no more
        }
        VfReleaseHostThread(slot);
    }
};
thread_local SlotOfThisThread this_thread;

// Only the owning thread replaces its pump, so it may call a copy outside the lock.
std::optional<VfMessagePump> PumpOfThisThread()
{
    if (!this_thread.slot)
        return std::nullopt;
    const std::lock_guard lock(this_thread.slot->mutex);
    return this_thread.slot->pump;
}

} // namespace

COM_EXPORT void VfSetHostMessagePump(const VfMessagePump* pump)
{
    if (!this_thread.slot)
        return;
    const std::lock_guard lock(this_thread.slot->mutex);
    if (pump)
        this_thread.slot->pump = *pump;
    else
        this_thread.slot->pump.reset();
}

COM_EXPORT BOOL VfHostProcessEvents()
{
    const auto pump = PumpOfThisThread();
    if (!pump || !pump->process_events)
        return FALSE;
    pump->process_events(pump->context);
    return TRUE;
}

COM_EXPORT BOOL VfHostWaitUntil(std::int64_t deadline_ns)
{
    const auto pump = PumpOfThisThread();
    if (!pump || !pump->wait_until)
        return FALSE;
    pump->wait_until(pump->context, deadline_ns);
    return TRUE;
}

COM_EXPORT VfHostThread* VfCurrentHostThread()
{
    if (this_thread.slot)
        ++this_thread.slot->references;
    return this_thread.slot;
}

COM_EXPORT BOOL VfWakeHostThread(VfHostThread* thread)
{
    if (!thread)
        return FALSE;
    // Under the lock, so that a host that has taken its pump back can free it at once.
    const std::lock_guard lock(thread->mutex);
    if (!thread->pump || !thread->pump->wake)
        return FALSE;
    thread->pump->wake(thread->pump->context);
    return TRUE;
}

COM_EXPORT void VfReleaseHostThread(VfHostThread* thread)
{
    if (thread && --thread->references == 0)
        delete thread;
}
