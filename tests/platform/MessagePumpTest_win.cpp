// The main thread's loop on the thread's Windows message queue, with a host that has asked
// its own loop to quit while a control call still waits for the phone.
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

namespace vistafold::platform {
namespace {

using namespace std::chrono_literals;

// The exit code of a WM_QUIT waiting in this thread's queue, which is taken out; -1 when
// there is none.
int TakeQuit()
{
    MSG message;
    if (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && message.message == WM_QUIT)
        return static_cast<int>(message.wParam);
    return -1;
}

// Thread processor time, in seconds.
double ThreadCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

TEST(WindowsMessagePump, AQuitPostedByTheHostNeitherSpinsAWaitNorGetsLost)
{
    MessageLoop loop;
    ::PostQuitMessage(7);
    // A wait with nothing to do blocks until its deadline: a pump that posts the quit
    // again and again finds it waiting at every turn and never blocks.
    int turns = 0;
    const double cpu_before = ThreadCpuSeconds();
    loop.PumpUntil([&] { return ++turns < 0; }, SteadyClock::now() + 300ms);
    const double cpu = ThreadCpuSeconds() - cpu_before;
    EXPECT_LT(turns, 20);
    EXPECT_LT(cpu, 0.15);
    // Meanwhile the wait still serves the loop's own work.
    std::atomic<bool> ran{false};
    std::thread worker([&] { loop.Post([&] { ran = true; }); });
    EXPECT_TRUE(loop.PumpUntil([&] { return ran.load(); }, SteadyClock::now() + 5s));
    worker.join();
    // Back with the host, whose own loop ends on the quit it asked for.
    EXPECT_EQ(TakeQuit(), 7);
    EXPECT_EQ(TakeQuit(), -1);
}

TEST(WindowsMessagePump, AQuitSeenInANestedWaitIsHandedBackWhenTheOutermostEnds)
{
    MessageLoop loop;
    int seen_inside = -2;
    bool inner_done = false;
    loop.Post([&] {
        ::PostQuitMessage(3);
        loop.PumpUntil([] { return false; }, SteadyClock::now() + 50ms);
        seen_inside = TakeQuit();  // still held for the host
        inner_done = true;
    });
    loop.PumpUntil([&] { return inner_done; }, SteadyClock::now() + 5s);
    EXPECT_TRUE(inner_done);
    EXPECT_EQ(seen_inside, -1);
    EXPECT_EQ(TakeQuit(), 3);

    // Messages processed outside any wait, as a host's loop does, hand it back at once.
    ::PostQuitMessage(4);
    loop.ProcessMessages();
    EXPECT_EQ(TakeQuit(), 4);
}

} // namespace
} // namespace vistafold::platform
