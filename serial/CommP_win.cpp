// The serial port on the Windows communications API: "COMn" is the system's COMn,
// opened for overlapped input and output; the event thread waits with WaitCommEvent.
#include "serial/CommP.h"

#include "platform/MessageLoop.h"
#include "serial/CommP_p.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

namespace vistafold {

using namespace serial_detail;

namespace {

HANDLE Handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::string Message(const char* prefix, DWORD error)
{
    return prefix + std::to_string(error);
}

// Why a port did not open, for a person. Windows does not say who holds a port.
std::string OpenFailureReason(const std::string& port, DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return port + " does not exist; is the cable plugged in? \"vistafold ports\" lists the serial ports there are";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return port + " is in use by another program; close that program, then try again";
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return port + " is not a serial port";
    default:
        return port + ": system error " + std::to_string(error);
    }
}

// An event handle that closes itself.
class Event {
public:
    Event(bool manual_reset, bool signalled) : handle_(::CreateEventW(nullptr, manual_reset, signalled, nullptr)) {}
    ~Event()
    {
        if (handle_)
            ::CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// One overlapped transfer, waited for to its end on the manual-reset event `done` (which
// starting it resets): the system writes into the OVERLAPPED and the buffer until then,
// so neither may go away earlier.
template <typename Start>
bool Transfer(HANDLE port, HANDLE done, Start start, DWORD& transferred, DWORD& error)
{
    if (!done) {
        error = ::GetLastError();
        return false;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    transferred = 0;
    if (!start(&overlapped)) {
        error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return false;
        ::WaitForSingleObject(done, INFINITE);
    }
    if (!::GetOverlappedResult(port, &overlapped, &transferred, FALSE)) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

} // namespace

// What the port and its event thread share. The thread keeps its own duplicate of the
// port's handle, so that closing the port (even from inside a hand-over the thread is
// waiting on) never leaves it waiting on a closed or reused handle.
class TCustComPort::TComThread : public TEventHandOver {
public:
    ~TComThread()
    {
        if (device_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(device_);
        if (stop_event_)
            ::CloseHandle(stop_event_);
    }

    // Main thread. Raises Exception when the thread cannot be set up.
    static std::shared_ptr<TComThread> Start(TCustComPort& port, HANDLE device, DWORD mask)
    {
        auto self = std::make_shared<TComThread>();
        self->port_ = &port;
        self->reader_ = port.line_reader_;
        self->loop_ = &platform::MessageLoop::Main();
        // A reader's bytes come from the thread's own reads, not from character events.
        self->mask_ = self->reader_ ? mask & ~static_cast<DWORD>(kCharReceived) : mask;
        const HANDLE process = ::GetCurrentProcess();
        if (!::DuplicateHandle(process, device, process, &self->device_, 0, FALSE, DUPLICATE_SAME_ACCESS))
            throw Exception(Message("Unable to watch com port: ", ::GetLastError()));
        self->stop_event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!self->stop_event_ || !::SetCommMask(self->device_, self->mask_))
            throw Exception(Message("Unable to watch com port: ", ::GetLastError()));
        self->thread_ = std::thread(&TComThread::Run, self);
        return self;
    }

    // Main thread. Ends the thread; called from inside one of its own hand-overs it
    // cannot be waited for, and finishes by itself once that hand-over returns.
    void Stop()
    {
        stopping_ = true;
        ::SetEvent(stop_event_);
        EndThread();
    }

    // Main thread: what its own reads and writes wait on while the port is open. One for
    // all of them: making and closing one for every write costs two system calls more
    // (under Wine, two round trips to the wineserver on the way to every acknowledgement).
    HANDLE TransferEvent() const { return transfer_event_.Get(); }

private:
    static void Run(std::shared_ptr<TComThread> self)
    {
        if (self->reader_)
            self->ExecuteWithReader();
        else
            self->Execute();
        self->Finished();
    }

    void Execute()
    {
        Event wait_done(true, true);
        if (!wait_done.Get())
            return;
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = wait_done.Get();
            DWORD event_bits = 0;
            ::ResetEvent(wait_done.Get());
            if (!::WaitCommEvent(device_, &event_bits, &overlapped) && ::GetLastError() != ERROR_IO_PENDING)
                break;
            const HANDLE waits[] = {stop_event_, wait_done.Get()};
            const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0 + 1) {
                // Stopped (or the wait failed): the pending wait must end before its
                // OVERLAPPED and event_bits go out of scope. A new event mask ends it
                // on every serial driver; cancelling is for those that ignore that.
                ::SetCommMask(device_, 0);
                ::CancelIoEx(device_, &overlapped);
                DWORD ignored = 0;
                ::GetOverlappedResult(device_, &overlapped, &ignored, TRUE);
                break;
            }
            DWORD ignored = 0;
            if (!::GetOverlappedResult(device_, &overlapped, &ignored, FALSE))
                break;  // the device has gone: nothing more will come from it
            const auto bits = static_cast<std::uint16_t>(event_bits);
            if (bits != 0)
                HandOver(bits);
            if (stopping_)
                break;
        }
        ::PurgeComm(device_, PURGE_RXABORT | PURGE_RXCLEAR);
    }

    // With a reader the thread reads the line itself, and one overlapped read is always
    // under way: for the bytes the reader can take, at least one and at least what is
    // queued. With the read timeouts off (ApplySettings) it ends once they are all in, so
    // the thread wakes once for what the reader needs, however the bytes trickle in, and
    // costs nothing while the line is quiet. Under Wine a character-event wait also costs
    // a thread that looks at the line every millisecond, which reads do not. Other line
    // events are waited for beside the read, when any are asked for.
    void ExecuteWithReader()
    {
        using Clock = std::chrono::steady_clock;
        Event read_done(true, false), event_done(true, false);
        if (!read_done.Get() || !event_done.Get())
            return;
        std::string buffer;
        OVERLAPPED read{}, wait{};
        DWORD event_bits = 0;
        bool reading = false, waiting = false, line_gone = false, events_gone = mask_ == 0;
        bool holding = false;  // the reader's work waits for more, until hold_until
        Clock::time_point hold_until{};
        for (;;) {
            if (!reading && !line_gone) {
                const std::size_t count = std::max<std::size_t>({reader_->BytesToRead(), QueuedBytes(), 1});
                buffer.resize(count);
                read = OVERLAPPED{};
                read.hEvent = read_done.Get();  // which starting the read resets
                reading = ::ReadFile(device_, buffer.data(), static_cast<DWORD>(count), nullptr, &read) ||
                          ::GetLastError() == ERROR_IO_PENDING;
                line_gone = !reading;
            }
            if (!waiting && !events_gone) {
                wait = OVERLAPPED{};
                wait.hEvent = event_done.Get();
                ::ResetEvent(event_done.Get());
                waiting = ::WaitCommEvent(device_, &event_bits, &wait) || ::GetLastError() == ERROR_IO_PENDING;
                events_gone = !waiting;
            }
            DWORD timeout = INFINITE;
            if (holding) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(hold_until - Clock::now()).count();
                timeout = static_cast<DWORD>(std::max<long long>(left, 0));
            }
            const HANDLE waits[] = {stop_event_, read_done.Get(), event_done.Get()};
            const DWORD which = ::WaitForMultipleObjects(3, waits, FALSE, timeout);
            if (which == WAIT_OBJECT_0 || which == WAIT_FAILED)
                break;

            std::uint16_t bits = 0;
            DWORD transferred = 0;
            if (const Outcome outcome = reading ? OutcomeOf(read, transferred) : Outcome::Running;
                outcome != Outcome::Running) {
                reading = false;
                ::ResetEvent(read_done.Get());
                if (outcome == Outcome::Done)
                    reader_->Take(std::string_view(buffer.data(), transferred));
                // A purge ends the read, and that is all; anything else: nothing more will come.
                line_gone = outcome == Outcome::Failed;
            }
            if (const Outcome outcome = waiting ? OutcomeOf(wait, transferred) : Outcome::Running;
                outcome != Outcome::Running) {
                waiting = false;
                ::ResetEvent(event_done.Get());
                if (outcome == Outcome::Done)
                    bits = static_cast<std::uint16_t>(event_bits & mask_);
                else
                    events_gone = true;
            }
            if (!reader_->HasWork()) {
                holding = false;
            } else {
                const auto now = Clock::now();
                if (!holding)
                    hold_until = now + std::chrono::milliseconds(TLineReader::kLongestHoldMilliseconds);
                holding = reader_->BytesWanted() > 0 && now < hold_until;
                if (!holding)
                    PostWork();
            }
            if (bits != 0)
                HandOver(bits);
            if (stopping_)
                break;
        }
        // The system writes into the OVERLAPPED structures and the buffer until their
        // transfers end, so both are ended before they go out of scope.
        if (waiting) {
            ::SetCommMask(device_, 0);
            ::CancelIoEx(device_, &wait);
        }
        if (reading)
            ::CancelIoEx(device_, &read);
        DWORD ignored = 0;
        if (waiting)
            ::GetOverlappedResult(device_, &wait, &ignored, TRUE);
        if (reading)
            ::GetOverlappedResult(device_, &read, &ignored, TRUE);
        ::PurgeComm(device_, PURGE_RXABORT | PURGE_RXCLEAR);
    }

    enum class Outcome { Running, Done, Aborted, Failed };
    Outcome OutcomeOf(OVERLAPPED& overlapped, DWORD& transferred) const
    {
        transferred = 0;
        if (::GetOverlappedResult(device_, &overlapped, &transferred, FALSE))
            return Outcome::Done;
        switch (::GetLastError()) {
        case ERROR_IO_INCOMPLETE: return Outcome::Running;
        case ERROR_OPERATION_ABORTED: return Outcome::Aborted;
        default: return Outcome::Failed;
        }
    }

    std::size_t QueuedBytes() const
    {
        DWORD errors = 0;
        COMSTAT status{};
        return ::ClearCommError(device_, &errors, &status) ? status.cbInQue : 0;
    }

    DWORD mask_ = 0;
    Event transfer_event_{true, false};
    HANDLE device_ = INVALID_HANDLE_VALUE;
    HANDLE stop_event_ = nullptr;
};

std::string PortDevicePath(TPortType port)
{
    // The plain names reach only COM1 to COM9; the device namespace reaches them all.
    return "\\\\.\\COM" + std::to_string(static_cast<int>(port) + 1);
}

std::string NamedDevicePath(const std::string& device_name)
{
    const bool com_name = device_name.size() > 3 && (device_name[0] == 'C' || device_name[0] == 'c') &&
                          (device_name[1] == 'O' || device_name[1] == 'o') &&
                          (device_name[2] == 'M' || device_name[2] == 'm') &&
                          device_name.find_first_not_of("0123456789", 3) == std::string::npos;
    return com_name ? "\\\\.\\" + device_name : device_name;
}

void TCustComPort::CreateHandle()
{
    const std::string path = device_name_.empty() ? PortDevicePath(port_) : NamedDevicePath(device_name_);
    const HANDLE device = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        throw EComHandle(Message("Unable to open com port: ", error), OpenFailureReason(PortName(), error));
    }
    handle_ = reinterpret_cast<std::intptr_t>(device);
}

void TCustComPort::CloseHandle()
{
    if (handle_ == -1)
        return;
    const HANDLE device = Handle(handle_);
    handle_ = -1;
    ::CloseHandle(device);
}

void TCustComPort::ApplySettings()
{
    const HANDLE device = Handle(handle_);
    DCB control{};
    control.DCBlength = sizeof control;  // 28
    control.XonLim = static_cast<WORD>(write_buf_size_ / 4);
    control.XoffLim = 1;
    control.fBinary = TRUE;
    switch (flow_control_) {
    case TFlowControl::fcNone: break;
    case TFlowControl::fcRtsCts:
        control.fOutxCtsFlow = TRUE;
        control.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case TFlowControl::fcXonXoff:
        control.fOutX = TRUE;
        control.fInX = TRUE;
        break;
    }
    control.Parity = static_cast<BYTE>(parity_);       // none, odd, even, mark, space: 0 ... 4
    control.StopBits = static_cast<BYTE>(stop_bits_);  // one, one and a half, two: 0 ... 2
    control.ByteSize = data_bits_;
    control.BaudRate = static_cast<DWORD>(BaudRateValue(baud_rate_));
    if (!::SetCommState(device, &control))
        throw EComState(Message("Unable to set com state: ", ::GetLastError()));

    COMMTIMEOUTS timeouts{};
    ::GetCommTimeouts(device, &timeouts);
    // A read returns at once with what is queued; a write may take 1500 ms plus 1000 ms a
    // byte. A line reader's event thread reads with no time limit instead, for as many bytes
    // as it asks.
    timeouts.ReadIntervalTimeout = line_reader_ ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 1000;
    timeouts.WriteTotalTimeoutConstant = 1500;
    if (!::SetCommTimeouts(device, &timeouts))
        throw EComState(Message("Unable to set com state: ", ::GetLastError()));
    if (!::SetupComm(device, static_cast<DWORD>(read_buf_size_), static_cast<DWORD>(write_buf_size_)))
        throw EComState(Message("Unable to set com state: ", ::GetLastError()));

    DriveDTR(dtr_);
    DriveRTS(rts_);
}

bool TCustComPort::DriveDTR(bool raise)
{
    return handle_ != -1 && ::EscapeCommFunction(Handle(handle_), raise ? SETDTR : CLRDTR);
}

bool TCustComPort::DriveRTS(bool raise)
{
    return handle_ != -1 && ::EscapeCommFunction(Handle(handle_), raise ? SETRTS : CLRRTS);
}

int TCustComPort::WriteString(const std::string& bytes)
{
    const HANDLE device = Handle(handle_);
    DWORD written = 0;
    DWORD error = 0;
    // The write timeouts of ApplySettings end the wait; a timed-out write succeeds with
    // fewer bytes.
    std::optional<Event> closed_port_event;  // a closed port fails the write all the same
    if (!thread_)
        closed_port_event.emplace(true, false);
    if (!Transfer(
            device, thread_ ? thread_->TransferEvent() : closed_port_event->Get(),
            [&](OVERLAPPED* overlapped) {
                return ::WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, overlapped) != 0;
            },
            written, error))
        throw Exception(Message("Unable to write to port: ", error));
    return static_cast<int>(written);
}

int TCustComPort::ReadString(std::string& bytes, int count)
{
    // Only what is queued is asked for. The read timeouts already make a read return at
    // once with that, but not every serial driver honours them for an empty queue (Wine
    // leaves such a read pending), and a read here must never wait.
    count = std::min(count, InQueCount());
    bytes.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0)
        return 0;
    const HANDLE device = Handle(handle_);
    DWORD read = 0;
    DWORD error = 0;
    std::optional<Event> closed_port_event;
    if (!thread_)
        closed_port_event.emplace(true, false);
    if (!Transfer(
            device, thread_ ? thread_->TransferEvent() : closed_port_event->Get(),
            [&](OVERLAPPED* overlapped) {
                return ::ReadFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, overlapped) != 0;
            },
            read, error)) {
        bytes.clear();
        throw Exception(Message("Unable to read from port: ", error));
    }
    bytes.resize(read);
    return static_cast<int>(read);
}

void TCustComPort::PurgeInput()
{
    if (handle_ != -1)
        ::PurgeComm(Handle(handle_), PURGE_RXABORT | PURGE_RXCLEAR);
}

void TCustComPort::PurgeOutput()
{
    if (handle_ != -1)
        ::PurgeComm(Handle(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
}

int TCustComPort::InQueCount()
{
    DWORD errors = 0;
    COMSTAT status{};
    // Also clears the port's error state, which would otherwise hold up its transfers.
    if (handle_ == -1 || !::ClearCommError(Handle(handle_), &errors, &status))
        return 0;
    return static_cast<int>(status.cbInQue);
}

void TCustComPort::StartEventThread()
{
    thread_ = TComThread::Start(*this, Handle(handle_), EventMaskOf(events_));
}

void TCustComPort::StopEventThread()
{
    if (auto thread = std::move(thread_))
        thread->Stop();
}

} // namespace vistafold
