#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vistafold::platform {

using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;  // nullopt: no deadline

// What a host plugs into the main thread's loop: its own event processing and the one
// place where the main thread blocks. A GUI host installs a pump that runs its events
// and sleeps in its own event dispatcher, so that a wait inside a control call keeps
// the window responsive.
class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Runs the host's pending events; a plain pump has none.
    virtual void ProcessHostEvents() = 0;
    // Blocks until Wake() or the deadline. May return early: callers re-check.
    virtual void WaitUntil(Deadline deadline) = 0;
    // Any thread: ends the current WaitUntil, or the next one if none is running.
    virtual void Wake() = 0;
    // Loop thread: the loop goes back to the host's own loop, its last wait over (or
    // messages processed outside any). A pump that held back what was meant for the
    // host's loop while the loop waited (a request to quit) hands it back here.
    virtual void ReturnToHost() {}
};

// The system's own pump for a thread without a host: on Linux a condition variable; on
// Windows the calling thread's message queue, so that the thread's windows (and anything
// else that relies on that queue) are served while it waits. Call it on the thread that
// will run the loop.
std::unique_ptr<MessagePump> MakePlainPump();

class Timer;

// The message loop of a thread that runs protocol, session and control work. Other
// threads hand work to it; waits on it keep processing its messages. A host may run such
// work on several threads at once (an apartment each): every one of them is the main
// thread of what it runs, with a loop, timers and a pump of its own.
class MessageLoop {
public:
    MessageLoop();  // owned by the calling thread
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // The calling thread's loop, started when the thread first asks for it. It ends with
    // the thread, unless a timer of it is still alive then (something of the thread's work
    // was never freed, and other threads may still hand work to it): then it is left.
    static MessageLoop& Main();
    // The calling thread's loop if one has been started, else null.
    static MessageLoop* StartedMain();

    bool IsLoopThread() const;

    // Any thread: queue a task for the loop thread.
    void Post(std::function<void()> task);
    // Another thread: run the task on the loop thread and block until it has run; an
    // exception it throws is rethrown here. On the loop thread the task runs at once.
    void Send(std::function<void()> task);

    // Loop thread, re-entrant: runs the host's events, the due timers and the tasks
    // that were queued when it started.
    void ProcessMessages();
    // The same without the host's events: for a host that runs this loop from its own.
    void ProcessOwnMessages();
    // When this loop next has work: now (or earlier) while tasks are queued, else the
    // next timer's due time; nullopt when only a task from another thread can bring any.
    Deadline NextMessageDue();
    // Loop thread: blocks until a task is queued, a timer is due or the deadline passes.
    void WaitForMessage(Deadline deadline);
    // Loop thread: processes messages until done() holds or the deadline passes, blocking
    // in between; done() is tested first. Returns done().
    bool PumpUntil(const std::function<bool()>& done, Deadline deadline);

    // Loop thread: marks a wait made of ProcessMessages and WaitForMessage calls (PumpUntil
    // marks its own), so that the pump learns when the last one ends and control goes
    // back to the host.
    class WaitScope {
    public:
        explicit WaitScope(MessageLoop& loop);
        ~WaitScope();
        WaitScope(const WaitScope&) = delete;
        WaitScope& operator=(const WaitScope&) = delete;

    private:
        MessageLoop& loop_;
    };

    // Any thread: makes a running or the next WaitForMessage return.
    void Wake();

    // Loop thread: whether any timer of this loop exists (enabled or not).
    bool HasTimers() const;

    // Loop thread: installs a host's pump; nullptr restores the plain one.
    void SetPump(std::unique_ptr<MessagePump> pump);

    // Called with the message of an exception that a posted task or a timer let out.
    // The default writes it to standard error.
    std::function<void(const char* what)> OnUnhandledException;

private:
    friend class Timer;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vistafold::platform
