// A host that lends the library its own event processing, as a GUI host on Linux does
// (on Windows the thread's message queue does this).
#include "PhoneFixture.h"

#include "platform/com/HostMessagePump.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tessel::testing {
namespace {

// A host's event processing as a GUI host lends it: counts what it is asked to do and
// sleeps in its own wait.
struct HostPump {
    std::mutex mutex;
    std::condition_variable woken_up;
    bool woken = false;
    int events = 0, waits = 0;
    std::function<void()> on_event;  // what the host does with an event, if anything

    static void Process(void* context)
    {
        auto& pump = *static_cast<HostPump*>(context);
        ++pump.events;
        if (pump.on_event)
            pump.on_event();
    }
    static void WaitUntil(void* context, std::int64_t deadline_ns)
    {
        auto& pump = *static_cast<HostPump*>(context);
        std::unique_lock lock(pump.mutex);
        ++pump.waits;
        if (deadline_ns < 0)
            pump.woken_up.wait(lock, [&] { return pump.woken; });
        else
            pump.woken_up.wait_until(
                lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns)),
                [&] { return pump.woken; });
        pump.woken = false;
    }
    static void Wake(void* context)
    {
        auto& pump = *static_cast<HostPump*>(context);
        const std::lock_guard lock(pump.mutex);
        pump.woken = true;
        pump.woken_up.notify_all();
    }
};

TEST_F(PhoneTest, WaitsForThePhoneRunTheHostsEventsAndSleepInItsWait)
{
    HostPump pump;
    const VfMessagePump lent{&pump, &HostPump::Process, &HostPump::WaitUntil, &HostPump::Wake};
    VfSetHostMessagePump(&lent);
    // Replies arrive on the serial thread; only a wake that reaches the host's wait lets
    // the control see them in time.
    EXPECT_EQ(Flag(&IVistafold::Open), VARIANT_TRUE);
    EXPECT_EQ(Flag(&IVistafold::GetGalleryParameters), VARIANT_TRUE);
    VfSetHostMessagePump(nullptr);
    EXPECT_GT(pump.events, 0);
    EXPECT_GT(pump.waits, 0);
    const int waits = pump.waits;
    EXPECT_EQ(Flag(&IVistafold::GetFirst), VARIANT_TRUE);
    EXPECT_EQ(pump.waits, waits) << "a host that took its pump back is not called again";
}

TEST_F(PhoneTest, AHostThatLetsGoOfTheControlFromAnEventLeavesTheWaitingMemberToFinish)
{
    HostPump pump;
    const VfMessagePump lent{&pump, &HostPump::Process, &HostPump::WaitUntil, &HostPump::Wake};
    IVistafold* const control = control_.Get();
    pump.on_event = [&] { control_.Reset(); };  // the host's last reference
    VfSetHostMessagePump(&lent);
    VARIANT_BOOL opened = VARIANT_FALSE;
    // Through the virtual table, as Showbench calls it: the object must outlive its own
    // member, which would otherwise run on in freed memory.
    EXPECT_EQ(control->Open(&opened), S_OK);
    VfSetHostMessagePump(nullptr);
    EXPECT_EQ(opened, VARIANT_TRUE);
    EXPECT_GT(pump.events, 0);
    EXPECT_FALSE(control_);
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "the control went once its member had returned";
}

} // namespace
} // namespace tessel::testing
