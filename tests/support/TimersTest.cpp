/*
 * Tests the tick timers and PumpingWait, which runs the main message loop while it waits. A tick
 * is 55 ms of the millisecond counter, so tick = ms / 55. The fixture tests inject the counter's
 * value, which lets them pin expiry, the length limit and the wrap of the 32-bit counter exactly.
 * The PumpingWait tests use the real clock.
 */
#include "support/Timers.h"

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vistafold {
namespace {

using namespace std::chrono_literals;

// Each test starts with the counter at 0 ms. TearDown clears the source so that later tests see
// the platform's own counter.
class FakeCounter : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMillisecondCounterSource([this] { return now_ms.load(); });
    }
    void TearDown() override { platform::SetMillisecondCounterSource({}); }
    std::atomic<std::uint32_t> now_ms{0};
};

TEST(SecondsToTicks, AboutEighteenPerSecond)
{
    EXPECT_EQ(SecondsToTicks(10), 182);
    EXPECT_EQ(SecondsToTicks(1), 18);
    EXPECT_EQ(SecondsToTicks(2), 36);
    EXPECT_EQ(SecondsToTicks(0), 0);
}

TEST_F(FakeCounter, TimerExpiresAfterItsLengthAndNotBefore)
{
    // 55010 ms is tick 1000 (55010 / 55, rounded down), so the timer runs from tick 1000 to tick
    // 1005.
    now_ms = 55 * 1000 + 10;
    TTickTimer timer;
    StartTickTimer(timer, 5);
    EXPECT_EQ(timer.StartTick, 1000);
    EXPECT_EQ(timer.ExpireTick, 1005);
    // 55329 ms is still tick 1005: the timer expires only once the tick passes ExpireTick, which
    // happens at 1006.
    now_ms = 55 * 1005 + 54;
    EXPECT_FALSE(TickTimerExpired(timer));
    now_ms = 55 * 1006;
    EXPECT_TRUE(TickTimerExpired(timer));
}

TEST_F(FakeCounter, TickCountIsLimited)
{
    TTickTimer timer;
    StartTickTimer(timer, MaxTicks + 1000);
    EXPECT_EQ(timer.ExpireTick - timer.StartTick, MaxTicks);
    // For the largest int32 the span is 39045157 ticks, which at 55 ms each is 2147483635 ms.
    StartTickTimer(timer, 2147483647);
    EXPECT_EQ(timer.ExpireTick - timer.StartTick, 39045157);
}

TEST_F(FakeCounter, TimerRunningAcrossTheCounterWrapExpiresAfterItsLength)
{
    now_ms = 0xFFFFFFFFu - 3 * 55;  // three ticks before the wrap
    TTickTimer timer;
    StartTickTimerSeconds(timer, 1);  // 18 ticks
    EXPECT_FALSE(TickTimerExpired(timer));
    now_ms = 0xFFFFFFFFu;
    EXPECT_FALSE(TickTimerExpired(timer));
    now_ms = 5 * 55;  // wrapped: about 9 ticks have passed
    EXPECT_FALSE(TickTimerExpired(timer));
    now_ms = 14 * 55;  // 18 ticks passed
    EXPECT_FALSE(TickTimerExpired(timer));
    now_ms = 15 * 55;  // 19 ticks passed
    EXPECT_TRUE(TickTimerExpired(timer));
}

TEST_F(FakeCounter, NegativeCountHasExpiredAtOnceAnywhereOnTheCounter)
{
    // Every start point is combined with every length down to the int32 minimum, including a start
    // one tick before the counter wraps.
    for (const std::uint32_t start_ms : {0u, 55u * 1000, 0xFFFFFFFFu - 55}) {
        for (const std::int32_t ticks : {-1, -18, -2147483647 - 1}) {
            now_ms = start_ms;
            TTickTimer timer;
            StartTickTimer(timer, ticks);
            EXPECT_TRUE(TickTimerExpired(timer)) << "start " << start_ms << " ms, " << ticks << " ticks";
        }
    }
}

TEST(PumpingWait, NegativeCountReturnsAfterProcessingMessages)
{
    bool ran = false;
    platform::MessageLoop::Main().Post([&] { ran = true; });
    PumpingWait(-18 * 1000);  // once waited for ever
    EXPECT_TRUE(ran);
}

TEST(PumpingWait, WaitsItsTicksAndProcessesMessagesAndHandOvers)
{
    auto& loop = platform::MessageLoop::Main();
    bool posted_ran = false;
    std::atomic<bool> handed_over{false};
    loop.Post([&] { posted_ran = true; });
    // The reader thread hands work to the main loop with Send 100 ms into the wait, while
    // PumpingWait is what is running that loop.
    std::thread reader([&] {
        std::this_thread::sleep_for(100ms);
        loop.Send([&] { handed_over = true; });
    });
    const auto start = platform::SteadyClock::now();
    PumpingWait(200);
    const auto waited = platform::SteadyClock::now() - start;
    reader.join();
    EXPECT_TRUE(posted_ran);
    EXPECT_TRUE(handed_over);
    // 605 ms is 11 ticks of 55 ms.
    EXPECT_GE(waited, 605ms);
    // The upper end (660 ms) is the tick arithmetic's, pinned with an injected counter
    // above; here it only guards against a wait that never ends on a loaded machine.
    EXPECT_LT(waited, 3s);
}

// Even with zero ticks the loop is run once, so a posted task is not left waiting.
TEST(PumpingWait, ProcessesMessagesAtLeastOnceEvenForZeroTicks)
{
    bool ran = false;
    platform::MessageLoop::Main().Post([&] { ran = true; });
    PumpingWait(0);
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace vistafold
