#include "serial/CommP.h"

#include "serial/CommP_p.h"

#include "platform/MessageLoop.h"

#include <algorithm>

namespace vistafold {

namespace serial_detail {

std::uint16_t EventMaskOf(TEvents events)
{
    static constexpr struct {
        TEvent event;
        std::uint16_t bit;
    } kBits[] = {
        {TEvent::evRxChar, kCharReceived}, {TEvent::evRxFlag, kEventCharReceived}, {TEvent::evTxEmpty, kOutputEmpty},
        {TEvent::evCTS, kCtsChanged},      {TEvent::evDSR, kDsrChanged},           {TEvent::evRLSD, kCarrierChanged},
        {TEvent::evBreak, kBreak},         {TEvent::evError, kLineError},          {TEvent::evRing, kRing},
    };
    std::uint16_t mask = 0;
    for (const auto& entry : kBits) {
        if (events.Contains(entry.event))
            mask = static_cast<std::uint16_t>(mask | entry.bit);
    }
    return mask;
}

} // namespace serial_detail

using namespace serial_detail;

std::int32_t BaudRateValue(TBaudRate rate)
{
    static constexpr std::int32_t kRates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                              14400, 19200, 38400, 56000, 57600, 115200};
    return kRates[static_cast<std::size_t>(rate)];
}

TCustComPort::TCustComPort() = default;

TCustComPort::~TCustComPort()
{
    try {
        Close();
    } catch (...) {
        // An OnClose handler that throws cannot stop the port from going.
    }
}

void TCustComPort::SetDataBits(int value)
{
    data_bits_ = static_cast<std::uint8_t>(std::clamp(value, 5, 8));
}

void TCustComPort::SetDTR(bool value)
{
    if (value == dtr_)
        return;
    if (!connected_ || DriveDTR(value))
        dtr_ = value;
}

void TCustComPort::SetRTS(bool value)
{
    if (value == rts_)
        return;
    if (!connected_ || DriveRTS(value))
        rts_ = value;
}

void TCustComPort::Open()
{
    Close();
    CreateHandle();
    try {
        ApplySettings();
        StartEventThread();
    } catch (...) {
        // Let go of the device, so that a corrected setting can open it again.
        CloseHandle();
        throw;
    }
    connected_ = true;
    if (auto handler = OnOpen)
        handler(*this);
}

void TCustComPort::Close()
{
    if (!connected_)
        return;
    StopEventThread();
    PurgeInput();
    CloseHandle();
    connected_ = false;
    if (auto handler = OnClose)
        handler(*this);
}

void TCustComPort::SetReadThreshold(int bytes)
{
    read_threshold_->store(bytes > 0 ? bytes : 0);
}

void TCustComPort::RaiseDTRLine()
{
    DriveDTR(true);
}

void TCustComPort::LowerRTSLine()
{
    DriveRTS(false);
}

std::string TCustComPort::PortName() const
{
    if (!device_name_.empty())
        return device_name_;
    return "COM" + std::to_string(static_cast<int>(port_) + 1);
}

void TCustComPort::DispatchEvents(std::uint16_t event_bits, const std::atomic<bool>& closed, TLineReader* reader)
{
    // A handler may close or destroy the port: after each one only `closed` is looked at,
    // and each handler runs from a copy, so that destroying its owner cannot pull it away.
    // The reader outlives this call: the thread holds it.
    if ((event_bits & kCharReceived) && !closed) {
        if (reader)
            reader->Work();
        else if (auto handler = OnRxChar)
            handler(*this, InQueCount());
    }
    const struct {
        std::uint16_t bit;
        TNotifyEvent TCustComPort::*event;
    } kNotifications[] = {
        {kOutputEmpty, &TCustComPort::OnTxEmpty},        {kBreak, &TCustComPort::OnBreak},
        {kRing, &TCustComPort::OnRing},                  {kCtsChanged, &TCustComPort::OnCTS},
        {kDsrChanged, &TCustComPort::OnDSR},             {kEventCharReceived, &TCustComPort::OnRxFlag},
        {kCarrierChanged, &TCustComPort::OnRLSD},        {kLineError, &TCustComPort::OnError},
    };
    for (const auto& notification : kNotifications) {
        if (!(event_bits & notification.bit) || closed)
            continue;
        if (auto handler = this->*notification.event)
            handler(*this);
    }
}

void TCustComPort::TEventHandOver::EndThread()
{
    if (dispatching_ > 0 || !loop_->IsLoopThread()) {
        if (dispatching_ > 0) {
            // Nobody waits for a detached thread to finish: it must not touch the loop
            // then, which may be gone by the time it does (at the program's end).
            const std::lock_guard lock(detaching_);
            detached_ = true;
            thread_.detach();
        } else
            thread_.join();
        return;
    }
    // The thread may be blocked handing a batch over: keep serving the loop until it
    // has gone.
    loop_->PumpUntil([this] { return finished_.load(); }, std::nullopt);
    thread_.join();
}

void TCustComPort::TEventHandOver::Dispatch(std::uint16_t bits)
{
    if (stopping_)
        return;
    ++dispatching_;
    try {
        port_->DispatchEvents(bits, stopping_, reader_.get());
    } catch (const std::exception& e) {
        if (loop_->OnUnhandledException)
            loop_->OnUnhandledException(e.what());
    } catch (...) {
        if (loop_->OnUnhandledException)
            loop_->OnUnhandledException("unknown exception in a serial port handler");
    }
    --dispatching_;
}

void TCustComPort::TEventHandOver::HandOver(std::uint16_t bits)
{
    try {
        loop_->Send([this, bits] { Dispatch(bits); });
    } catch (...) {
        // Send only rethrows what the task let out, and the task lets nothing out.
    }
}

void TCustComPort::TEventHandOver::PostWork()
{
    if (work_posted_.exchange(true))
        return;
    // The task holds the thread's state: it may run after the port has closed.
    loop_->Post([self = shared_from_this()] {
        self->work_posted_ = false;
        self->Dispatch(kCharReceived);
    });
}

void TCustComPort::TEventHandOver::Finished()
{
    const std::lock_guard lock(detaching_);
    finished_ = true;
    if (!detached_)
        loop_->Wake();  // for EndThread, which waits for it
}

} // namespace vistafold
