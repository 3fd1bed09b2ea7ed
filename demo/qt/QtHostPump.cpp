#include "demo/qt/QtHostPump.h"

#include "platform/Com.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace vistafold::demo {

struct QtHostPump::State {
    QAbstractEventDispatcher* dispatcher = nullptr;  // the main thread's
    std::atomic<bool> woken{false};
    VfMessagePump pump{};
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

} // namespace

QtHostPump::QtHostPump() : state_(std::make_unique<State>())
{
    state_->dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    state_->pump = VfMessagePump{state_.get(), ProcessEvents, WaitUntil, Wake};
    VfSetHostMessagePump(&state_->pump);
}

QtHostPump::~QtHostPump()
{
    VfSetHostMessagePump(nullptr);
}

} // namespace vistafold::demo
