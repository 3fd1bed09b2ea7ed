/*
 * Runs a per-thread message loop: other threads queue tasks under a mutex and wake the installed
 * pump, while the loop thread drains the queue, fires due timers and blocks in the pump between
 * them. ProcessMessages runs host events, then timers, then only the tasks queued on entry.
 * WaitForMessage blocks until the earlier of the caller's deadline and the next timer. Impl::waits
 * counts open WaitScopes so that the pump's ReturnToHost runs only when the outermost wait ends,
 * and exceptions from tasks and timers go to OnUnhandledException instead of leaving the loop.
 */
#include "platform/MessageLoop_p.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>

namespace vistafold::platform {
namespace {

void ReportToStderr(const char* what)
{
    std::fprintf(stderr, "vistafold: unhandled exception in the message loop: %s\n", what);
}

} // namespace

// Impl records the constructing thread as owner, and the pump is made on that same thread.
MessageLoop::MessageLoop() : OnUnhandledException(ReportToStderr), impl_(std::make_unique<Impl>())
{
    impl_->pump = MakePlainPump();
}

MessageLoop::~MessageLoop() = default;

namespace {
struct LoopOfThisThread {
    MessageLoop* loop = nullptr;
    ~LoopOfThisThread()
    {
        // HasTimers counts disabled timers too, so any timer state still listed keeps the loop
        // from being deleted.
        if (loop && !loop->HasTimers())
            delete loop;
    }
};
thread_local LoopOfThisThread this_thread_loop;
} // namespace

MessageLoop& MessageLoop::Main()
{
    if (!this_thread_loop.loop)
        this_thread_loop.loop = new MessageLoop();
    return *this_thread_loop.loop;
}

MessageLoop* MessageLoop::StartedMain()
{
    return this_thread_loop.loop;
}

bool MessageLoop::IsLoopThread() const
{
    return std::this_thread::get_id() == impl_->owner;
}

void MessageLoop::Post(std::function<void()> task)
{
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(task));
    // Wake is called while the mutex is held, so SetPump cannot replace the pump during the call.
    impl_->pump->Wake();
}

void MessageLoop::Send(std::function<void()> task)
{
    // Posting from the loop thread and then waiting would never finish, since only this same
    // thread could run the task.
    if (IsLoopThread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    Post([task = std::move(task), done] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // Blocks until the loop thread has run the task; get() rethrows here any exception the task
    // threw.
    finished.get();
}

void MessageLoop::ProcessMessages()
{
    impl_->pump->ProcessHostEvents();
    ProcessOwnMessages();
    // With no WaitScope open, each call hands back at once anything the pump held for the host.
    if (impl_->waits == 0)
        impl_->pump->ReturnToHost();
}

void MessageLoop::ProcessOwnMessages()
{
    impl_->RunDueTimers(*this);

    // Only what was queued on entry: a task that queues more cannot keep us here.
    std::size_t pending;
    {
        std::lock_guard lock(impl_->mutex);
        pending = impl_->queue.size();
    }
    // Example: with 3 tasks queued on entry and each posting one more, exactly 3 run, and the 3
    // new ones wait for the next call.
    for (; pending > 0; --pending) {
        std::function<void()> task;
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->queue.empty())
                break;  // a nested ProcessMessages took the rest
            task = std::move(impl_->queue.front());
            impl_->queue.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            if (OnUnhandledException)
                OnUnhandledException(e.what());
        } catch (...) {
            if (OnUnhandledException)
                OnUnhandledException("unknown exception");
        }
    }
}

Deadline MessageLoop::NextMessageDue()
{
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->queue.empty())
            return SteadyClock::now();
    }
    return impl_->NextTimerDue();
}

void MessageLoop::WaitForMessage(Deadline deadline)
{
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->queue.empty())
            return;
    }
    // Example: a deadline 50 ms away and a timer due in 20 ms make the pump wait only 20 ms.
    if (auto timer_due = impl_->NextTimerDue(); timer_due && (!deadline || *timer_due < *deadline))
        deadline = timer_due;
    if (deadline && *deadline <= SteadyClock::now())
        return;
    impl_->pump->WaitUntil(deadline);
}

bool MessageLoop::PumpUntil(const std::function<bool()>& done, Deadline deadline)
{
    const WaitScope waiting(*this);
    for (;;) {
        if (done())
            return true;
        if (deadline && SteadyClock::now() >= *deadline)
            return false;
        ProcessMessages();
        // Testing again after processing means a task that satisfies done() does not cost another
        // wait.
        if (done())
            return true;
        WaitForMessage(deadline);
    }
}

MessageLoop::WaitScope::WaitScope(MessageLoop& loop) : loop_(loop)
{
    ++loop_.impl_->waits;
}

MessageLoop::WaitScope::~WaitScope()
{
    if (--loop_.impl_->waits == 0)
        loop_.impl_->pump->ReturnToHost();
}

void MessageLoop::Wake()
{
    std::lock_guard lock(impl_->mutex);
    impl_->pump->Wake();
}

bool MessageLoop::HasTimers() const
{
    return !impl_->timers.empty();
}

void MessageLoop::SetPump(std::unique_ptr<MessagePump> pump)
{
    std::lock_guard lock(impl_->mutex);
    impl_->pump = pump ? std::move(pump) : MakePlainPump();
}

void MessageLoop::Impl::RunDueTimers(MessageLoop& loop)
{
    const auto now = SteadyClock::now();
    // The copied shared_ptrs keep each state alive even if a handler removes its timer from the
    // list.
    const auto snapshot = timers;  // handlers may add or remove timers
    for (const auto& state : snapshot) {
        // The firing flag stops a handler that pumps messages itself from firing its own timer
        // again.
        if (!state->owner || !state->enabled || state->interval == 0 || state->firing || state->due > now)
            continue;
        if (!state->owner->OnTimer)
            continue;
        // The next due time counts from now, not from the missed one. Example: interval 100, due
        // at 0 and run at 250 gives a next due time of 350, not a burst of catch-up calls.
        state->due = now + std::chrono::milliseconds(state->interval);
        auto handler = state->owner->OnTimer;  // the timer may be destroyed by its handler
        state->firing = true;
        try {
            handler();
        } catch (const std::exception& e) {
            if (loop.OnUnhandledException)
                loop.OnUnhandledException(e.what());
        } catch (...) {
            if (loop.OnUnhandledException)
                loop.OnUnhandledException("unknown exception");
        }
        state->firing = false;
    }
}

Deadline MessageLoop::Impl::NextTimerDue() const
{
    Deadline next;
    for (const auto& state : timers) {
        // These are RunDueTimers' filters without the due-time test, so a timer that could never
        // fire never shortens a wait.
        if (!state->owner || !state->enabled || state->interval == 0 || state->firing || !state->owner->OnTimer)
            continue;
        if (!next || state->due < *next)
            next = state->due;
    }
    return next;
}

} // namespace vistafold::platform
