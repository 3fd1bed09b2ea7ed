/*
 * Tests the main thread's message loop and its timer: tasks posted from any thread, sends that
 * block the sender and carry exceptions back, bounded waits, and pumps that interleave a host's
 * own events. Each test builds its own MessageLoop on the test thread, so that thread is the one
 * the loop runs tasks on. A host may run the loop from its own loop: it asks NextMessageDue when
 * work is due and calls ProcessOwnMessages, which leaves the installed pump's host events alone.
 */
#include "platform/MessageLoop.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vistafold::platform {
namespace {

using namespace std::chrono_literals;

TEST(MessageLoop, PostedTasksRunInOrderOnlyWhenMessagesAreProcessed)
{
    MessageLoop loop;
    std::string trace;
    loop.Post([&] { trace += "a"; });
    loop.Post([&] { trace += "b"; });
    EXPECT_EQ(trace, "");
    loop.ProcessMessages();
    EXPECT_EQ(trace, "ab");
}

// The outer task runs first and queues "late" behind "inner"; its nested ProcessMessages then runs
// both, so ")" comes only after them.
TEST(MessageLoop, ProcessingIsReentrantAndDoesNotChaseTasksQueuedMeanwhile)
{
    MessageLoop loop;
    std::string trace;
    loop.Post([&] {
        trace += "outer(";
        loop.Post([&] { trace += "late"; });
        loop.ProcessMessages();  // runs "inner" (queued before) and "late"
        trace += ")";
    });
    loop.Post([&] { trace += "inner"; });
    loop.ProcessMessages();
    EXPECT_EQ(trace, "outer(innerlate)");
}

// The worker's first Send returns only after the test thread, pumping below, has run the lambda;
// its second Send rethrows the task's exception on the worker.
TEST(MessageLoop, SendFromAnotherThreadBlocksUntilRunAndCarriesExceptionsBack)
{
    MessageLoop loop;
    std::atomic<bool> returned{false};
    std::thread::id ran_on;
    std::string caught;
    std::atomic<bool> done{false};  // `caught` is the worker's until then
    std::thread worker([&] {
        loop.Send([&] { ran_on = std::this_thread::get_id(); });
        returned = true;
        try {
            loop.Send([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    // PumpUntil returns true when the condition holds before the deadline; five seconds only
    // guards against a hang.
    EXPECT_TRUE(loop.PumpUntil([&] { return done.load(); }, SteadyClock::now() + 5s));
    worker.join();
    EXPECT_TRUE(returned);
    // The lambda ran on the thread that pumps, not on the worker that sent it.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(caught, "refused");
}

// No pumping is needed: a Send from the loop's own thread runs the task inside the call.
TEST(MessageLoop, SendOnTheLoopThreadRunsAtOnce)
{
    MessageLoop loop;
    bool ran = false;
    loop.Send([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// With nothing queued the wait lasts the full 100 ms; a Post from another thread then ends a 10 s
// wait early, and the 5 s bound leaves room for a slow machine.
TEST(MessageLoop, WaitForMessageBlocksUntilDeadlineOrPost)
{
    MessageLoop loop;
    auto start = SteadyClock::now();
    loop.WaitForMessage(start + 100ms);
    EXPECT_GE(SteadyClock::now() - start, 100ms);

    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        loop.Post([] {});
    });
    start = SteadyClock::now();
    loop.WaitForMessage(start + 10s);
    EXPECT_LT(SteadyClock::now() - start, 5s);
    poster.join();
}

// The handler gets the exception's what() text, and the throw does not stop the rest of the queue.
TEST(MessageLoop, ExceptionOfAPostedTaskIsReportedAndLaterTasksStillRun)
{
    MessageLoop loop;
    std::string reported;
    bool later_ran = false;
    loop.OnUnhandledException = [&](const char* what) { reported = what; };
    loop.Post([] { throw std::runtime_error("boom"); });
    loop.Post([&] { later_ran = true; });
    loop.ProcessMessages();
    EXPECT_EQ(reported, "boom");
    EXPECT_TRUE(later_ran);
}

// Counts each round's ProcessHostEvents call and hands waiting and waking to a plain pump.
class CountingPump : public MessagePump {
public:
    explicit CountingPump(int& host_events) : host_events_(host_events) {}
    void ProcessHostEvents() override { ++host_events_; }
    void WaitUntil(Deadline deadline) override { inner_->WaitUntil(deadline); }
    void Wake() override { inner_->Wake(); }

private:
    int& host_events_;
    std::unique_ptr<MessagePump> inner_ = MakePlainPump();
};

// Each ProcessMessages calls the pump once; after SetPump(nullptr) the count stays at 2.
TEST(MessageLoop, InstalledPumpRunsTheHostsEventsInEveryRound)
{
    MessageLoop loop;
    int host_events = 0;
    loop.SetPump(std::make_unique<CountingPump>(host_events));
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(host_events, 2);
    loop.SetPump(nullptr);
    loop.ProcessMessages();
    EXPECT_EQ(host_events, 2);
}

// What a host that runs the loop from its own needs: when to run it, and running it
// without being called back for its own events.
TEST(MessageLoop, TellsAHostWhenItNextHasWorkAndRunsItWithoutTheHostsEvents)
{
    MessageLoop loop;
    int host_events = 0;
    loop.SetPump(std::make_unique<CountingPump>(host_events));
    // An empty optional means nothing is due at any time.
    EXPECT_FALSE(loop.NextMessageDue());  // nothing to do until a task comes

    Timer timer(loop);
    timer.SetInterval(60'000);
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetEnabled(true);
    const auto timer_due = loop.NextMessageDue();
    ASSERT_TRUE(timer_due);
    // The interval is in milliseconds, so 60'000 puts the tick about 60 s ahead; 50 s leaves
    // margin for the time the calls took.
    EXPECT_GT(*timer_due, SteadyClock::now() + 50s);
    timer.SetEnabled(false);
    EXPECT_FALSE(loop.NextMessageDue());  // a stopped timer brings no work

    // A task posted from another thread is due at once.
    std::thread([&] { loop.Post([] {}); }).join();
    const auto task_due = loop.NextMessageDue();
    ASSERT_TRUE(task_due);
    EXPECT_LE(*task_due, SteadyClock::now());
    // Runs the task without calling the pump's ProcessHostEvents, so host_events stays 0.
    loop.ProcessOwnMessages();
    EXPECT_FALSE(loop.NextMessageDue());
    EXPECT_EQ(host_events, 0);

    // At a 1 ms interval, 5 ms of sleep makes the timer due; one ProcessOwnMessages fires it only
    // once although several periods passed.
    timer.SetInterval(1);
    timer.SetEnabled(true);
    std::this_thread::sleep_for(5ms);
    EXPECT_LE(*loop.NextMessageDue(), SteadyClock::now());
    loop.ProcessOwnMessages();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(host_events, 0);
}

// The timer is never enabled here, so a new Timer starts enabled. Its handler pumps for 50 ms,
// more than the 20 ms interval; a depth of 1 shows the timer does not fire again inside its own
// handler.
TEST(Timer, FiresPeriodicallyWhileEnabledAndNotReentrantly)
{
    MessageLoop loop;
    Timer timer(loop);
    timer.SetInterval(20);
    int fired = 0;
    int depth = 0, max_depth = 0;
    timer.OnTimer = [&] {
        ++fired;
        max_depth = std::max(max_depth, ++depth);
        loop.PumpUntil([] { return false; }, SteadyClock::now() + 50ms);  // a handler that waits
        --depth;
    };
    loop.PumpUntil([&] { return fired >= 3; }, SteadyClock::now() + 5s);
    EXPECT_GE(fired, 3);
    EXPECT_EQ(max_depth, 1);

    // Once disabled, 100 ms of pumping (five intervals) brings no tick.
    timer.SetEnabled(false);
    const int before = fired;
    loop.PumpUntil([] { return false; }, SteadyClock::now() + 100ms);
    EXPECT_EQ(fired, before);
}

TEST(Timer, EnablingStartsANewPeriodAndAHandlerMayDestroyItsTimer)
{
    MessageLoop loop;
    auto timer = std::make_unique<Timer>(loop);
    timer->SetEnabled(false);
    timer->SetInterval(150);
    bool fired = false;
    timer->OnTimer = [&] {
        fired = true;
        // The handler destroys its own timer; the ProcessMessages below checks that nothing later
        // touches it.
        timer.reset();
    };
    const auto start = SteadyClock::now();
    timer->SetEnabled(true);
    loop.PumpUntil([&] { return fired; }, start + 5s);
    EXPECT_TRUE(fired);
    // A new period starts at SetEnabled(true), so the first tick comes at least 150 ms after it.
    EXPECT_GE(SteadyClock::now() - start, 150ms);
    EXPECT_EQ(timer, nullptr);
    loop.ProcessMessages();  // nothing left to fire
}

} // namespace
} // namespace vistafold::platform
