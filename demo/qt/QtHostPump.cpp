#include "demo/qt/QtHostPump.h"

#include "platform/Com.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vistafold::demo {

struct QtHostPump::State {
    QAbstractEventDispatcher* dispatcher = nullptr;  // the main thread's
    std::atomic<bool> woken{false};
    VfMessagePump pump{};
    // Runs the servers' loops when they next have work; armed each time Qt's dispatcher
    // starts a round and before it sleeps, so that an idle window sleeps until then and no
    // longer, and a host that only ever polls Qt's events runs them too.
    QTimer servers_due;
    QMetaObject::Connection round_started, before_sleep;
};

namespace {

QtHostPump::State& StateOf(void* context)
{
    return *static_cast<QtHostPump::State*>(context);
}

void ProcessEvents(void*)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitUntil(void* context, std::int64_t deadline_ns)
{
    auto& state = StateOf(context);
    if (state.woken.exchange(false))
        return;
    QTimer deadline_timer;
    deadline_timer.setSingleShot(true);
    deadline_timer.setTimerType(Qt::PreciseTimer);
    if (deadline_ns >= 0) {
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        deadline_timer.start(left);
    }
    // Sleeps in Qt's dispatcher until an event arrives (the deadline's timer, input, a
    // repaint) or wake() wakes it, and handles what arrived.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void Wake(void* context)
{
    auto& state = StateOf(context);
    state.woken.store(true);
    state.dispatcher->wakeUp();
}

void ArmServersDue(QtHostPump::State& state)
{
    const std::int64_t due_ns = VfServersNextMessageDue();
    if (due_ns < 0) {
        state.servers_due.stop();
        return;
    }
    const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due_ns));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    state.servers_due.start(std::max(left, std::chrono::milliseconds(0)));
}

} // namespace

QtHostPump::QtHostPump() : state_(std::make_unique<State>())
{
    state_->dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    state_->pump = VfMessagePump{state_.get(), ProcessEvents, WaitUntil, Wake};
    VfSetHostMessagePump(&state_->pump);

    // A wake from another thread ends Qt's sleep too, and so comes back here.
    state_->servers_due.setSingleShot(true);
    state_->servers_due.setTimerType(Qt::PreciseTimer);
    QObject::connect(&state_->servers_due, &QTimer::timeout, [] { VfRunServerMessages(); });
    const auto arm = [state = state_.get()] { ArmServersDue(*state); };
    state_->round_started = QObject::connect(state_->dispatcher, &QAbstractEventDispatcher::awake, arm);
    state_->before_sleep = QObject::connect(state_->dispatcher, &QAbstractEventDispatcher::aboutToBlock, arm);
}

QtHostPump::~QtHostPump()
{
    QObject::disconnect(state_->round_started);
    QObject::disconnect(state_->before_sleep);
    VfSetHostMessagePump(nullptr);
}

} // namespace vistafold::demo
