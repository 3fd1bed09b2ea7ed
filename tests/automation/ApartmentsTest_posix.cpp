// Apartments under the layer's own runtime: what it loads and unloads for which thread,
// and the host pump each thread lends.
#include "ApartmentWork.h"
#include "ServerFixture.h"
#include "platform/com/HostMessagePump.h"
#include "tools/emulator/PhoneEmulator.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tessel::testing {
namespace {

using vistafold::emulator::EmulatorOptions;
using vistafold::emulator::PhoneEmulator;

using ApartmentsTest = ServerFixture;

TEST_F(ApartmentsTest, LeavingAnApartmentNeverUnloadsALibraryAnotherThreadUses)
{
    // One thread creates and releases controls; another enters an apartment, creates one
    // and leaves, again and again. Leaving used to free every library that agreed at that
    // moment, also under a thread between finding the library and calling into it.
    std::atomic<bool> done{false};
    // Counts failed CoInitialize and CoCreateInstance calls on both threads, so it must be atomic.
    std::atomic<int> failures{0};
    std::thread creator([&] {
        if (FAILED(CoInitialize(nullptr)))
            ++failures;
        // The creator's 150 creations bound the test's length; the leaver runs until the creator
        // sets done.
        for (int i = 0; i < 150; ++i) {
            ComRef<IVistafold> control;
            if (CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IVistafold, control.Out()) != S_OK)
                ++failures;
        }
        CoUninitialize();
        done = true;
    });
    std::thread leaver([&] {
        while (!done) {
            // The result of CoInitialize is not checked here. Each pass enters, creates, releases
            // and leaves, so every CoUninitialize can coincide with the creator being partway
            // through a creation.
            CoInitialize(nullptr);
            ComRef<IVistafold> control;
            if (CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IVistafold, control.Out()) != S_OK)
                ++failures;
            control.Reset();
            CoUninitialize();
        }
    });
    creator.join();
    leaver.join();
    EXPECT_EQ(failures, 0);
    // Once both threads have left their apartments, nothing of the library may still be held.
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
}

TEST_F(ApartmentsTest, ALastReleaseOnAnotherThreadLeavesTheControlToItsOwnThread)
{
    ComRef<IVistafold> control = CreateControl();
    ComRef<IPersistStreamInit> persist;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.Out()), S_OK);
    control.Reset();
    // The last reference is dropped on a thread other than the one that created the control.
    std::thread other([&] { persist.Reset(); });  // the last reference
    other.join();
    // S_FALSE means the library is still in use: the control's teardown waits for this thread.
    EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE) << "its session and timers live on this thread";
    // Running this thread's server messages completes the teardown that the release left here,
    // after which the library may unload.
    VfRunServerMessages();  // the host runs this thread's loop
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
}

// A host pump that notes which threads call it.
struct NotingPump {
    // Guards callers, waits and woken. Wake and Note can be called from other threads, so every
    // access takes it.
    std::mutex mutex;
    std::condition_variable woken_up;
    bool woken = false;
    // The ids of threads that processed or waited. Wake does not note its caller, because a wake
    // may come from any thread.
    std::set<std::thread::id> callers;
    int waits = 0;

    void Note()
    {
        const std::lock_guard lock(mutex);
        callers.insert(std::this_thread::get_id());
    }
    static void Process(void* context) { static_cast<NotingPump*>(context)->Note(); }
    static void WaitUntil(void* context, std::int64_t deadline_ns)
    {
        auto& pump = *static_cast<NotingPump*>(context);
        // Note runs before the lock is taken here, since Note locks the same mutex itself.
        pump.Note();
        std::unique_lock lock(pump.mutex);
        ++pump.waits;
        // deadline_ns counts from the steady clock's epoch, not from now. A negative value means
        // wait with no limit.
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
        if (deadline_ns < 0)
            pump.woken_up.wait(lock, [&] { return pump.woken; });
        else
            pump.woken_up.wait_until(lock, deadline, [&] { return pump.woken; });
        // Clearing woken after each wait means one Wake ends only one wait.
        pump.woken = false;
    }
    static void Wake(void* context)
    {
        auto& pump = *static_cast<NotingPump*>(context);
        const std::lock_guard lock(pump.mutex);
        pump.woken = true;
        pump.woken_up.notify_all();
    }
};

TEST_F(ApartmentsTest, EachThreadsWaitsGoThroughThePumpItsOwnHostLent)
{
    constexpr int kThreads = 2;
    std::vector<std::unique_ptr<PhoneEmulator>> phones;
    std::vector<ApartmentPhone> served;
    for (int i = 0; i < kThreads; ++i) {
        EmulatorOptions options;
        options.imei = "35123456789020" + std::to_string(i);
        phones.push_back(std::make_unique<PhoneEmulator>(options));
        served.push_back({phones.back()->ServeAsCom(9 + i), std::u16string(options.imei.begin(), options.imei.end()),
                          *phones.back()->FileContents(u"/Graphics/logo.bmp")});
        std::filesystem::create_directories(directory_ / std::to_string(i));
    }
    // One pump per thread. Thread i lends pumps[i] for its whole run and takes it back before
    // ending.
    NotingPump pumps[kThreads];
    std::thread::id ids[kThreads];
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ids[i] = std::this_thread::get_id();
            // The callbacks receive pumps[i] as their context, so each thread's calls are noted in
            // its own pump.
            const VfMessagePump lent{&pumps[i], &NotingPump::Process, &NotingPump::WaitUntil, &NotingPump::Wake};
            VfSetHostMessagePump(&lent);
            failures[i] = UseControlsInOwnApartment(served[static_cast<std::size_t>(i)], directory_ / std::to_string(i), 1);
            VfSetHostMessagePump(nullptr);
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        for (const auto& failure : failures[i])
            ADD_FAILURE() << failure;
        // The set must equal exactly this thread's id; a call from the other worker or the main
        // thread would add its id.
        EXPECT_EQ(pumps[i].callers, std::set<std::thread::id>{ids[i]}) << "called by its own thread alone";
        // A positive count shows that the waits ran through the lent pump and were woken.
        EXPECT_GT(pumps[i].waits, 0) << "the replies woke the waits it ran";
    }
}

} // namespace
} // namespace tessel::testing
