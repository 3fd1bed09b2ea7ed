#include "tools/emulator/PhoneLine.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vistafold::emulator {

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("emulator: " + what + " (system error " + std::to_string(::GetLastError()) + ")");
}

// The pairs of VISTAFOLD_EMULATOR_LINES, "10:11,12:13": the phone's port, the client's.
std::vector<std::pair<int, int>> LinkedPorts()
{
    std::vector<std::pair<int, int>> pairs;
    const char* text = std::getenv("VISTAFOLD_EMULATOR_LINES");
    if (!text)
        return pairs;
    std::string rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string pair = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        int phone = 0, client = 0;
        char end = 0;
        if (std::sscanf(pair.c_str(), "%d:%d%c", &phone, &client, &end) == 2 && phone > 0 && client > 0)
            pairs.emplace_back(phone, client);
    }
    return pairs;
}

HANDLE OpenRawPort(int number)
{
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(number);
    const HANDLE port = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return port;
    DCB control{};
    control.DCBlength = sizeof control;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // a read returns at once with what is queued
    const bool set_up = ::GetCommState(port, &control) && [&] {
        control.BaudRate = CBR_115200;
        control.ByteSize = 8;
        control.Parity = NOPARITY;
        control.StopBits = ONESTOPBIT;
        control.fBinary = TRUE;
        control.fParity = FALSE;
        control.fOutxCtsFlow = FALSE;
        control.fOutxDsrFlow = FALSE;
        control.fDtrControl = DTR_CONTROL_ENABLE;
        control.fRtsControl = RTS_CONTROL_ENABLE;
        control.fOutX = FALSE;
        control.fInX = FALSE;
        return ::SetCommState(port, &control) != 0;
    }() && ::SetCommTimeouts(port, &timeouts) && ::SetCommMask(port, EV_RXCHAR) &&
                          ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    if (!set_up) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(port);
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

DWORD MillisecondsUntil(std::optional<std::chrono::steady_clock::time_point> deadline, DWORD at_most)
{
    if (!deadline)
        return at_most;
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Rounded up: a wait that ends before its deadline would only be waited again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, at_most));
}

} // namespace

struct PhoneLine::System {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE claim = nullptr;  // named after the phone's port: the pair is ours while it exists
    HANDLE wake = nullptr;
    // One WaitCommEvent stays pending from one Wait to the next, so that no byte that
    // arrives in between goes unnoticed.
    HANDLE arrived = nullptr;
    OVERLAPPED arrival{};
    DWORD arrival_bits = 0;
    bool arrival_pending = false;
    int client_com = 0;

    ~System()
    {
        if (arrival_pending) {
            // The system writes into `arrival` until the wait ends.
            ::SetCommMask(port, 0);
            ::CancelIoEx(port, &arrival);
            DWORD ignored = 0;
            ::GetOverlappedResult(port, &arrival, &ignored, TRUE);
        }
        if (port != INVALID_HANDLE_VALUE)
            ::CloseHandle(port);
        for (const HANDLE handle : {arrived, wake, claim})
            if (handle)
                ::CloseHandle(handle);
    }

    DWORD Queued() const
    {
        DWORD errors = 0;
        COMSTAT status{};
        return ::ClearCommError(port, &errors, &status) ? status.cbInQue : 0;
    }
};

PhoneLine::PhoneLine() : system_(std::make_unique<System>())
{
    System& s = *system_;
    const auto pairs = LinkedPorts();
    if (pairs.empty())
        throw std::runtime_error("emulator: no serial line to serve on: VISTAFOLD_EMULATOR_LINES names no "
                                 "linked COM ports (\"10:11,...\": the phone's port, then the client's)");
    for (const auto& [phone, client] : pairs) {
        const std::wstring claim_name = L"vistafold-emulator-line-COM" + std::to_wstring(phone);
        const HANDLE claim = ::CreateMutexW(nullptr, FALSE, claim_name.c_str());
        if (!claim)
            Fail("cannot claim a serial line");
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(claim);  // another emulated phone serves on this pair
            continue;
        }
        const HANDLE port = OpenRawPort(phone);
        if (port == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(claim);
            ::SetLastError(error);
            Fail("cannot open COM" + std::to_string(phone) + " for the phone's end of the line");
        }
        s.claim = claim;
        s.port = port;
        s.client_com = client;
        break;
    }
    if (s.port == INVALID_HANDLE_VALUE)
        throw std::runtime_error("emulator: every serial line of VISTAFOLD_EMULATOR_LINES is taken");
    device_path_ = "COM" + std::to_string(s.client_com);
    s.wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s.arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s.wake || !s.arrived)
        Fail("cannot create the line's events");
}

PhoneLine::~PhoneLine() = default;

int PhoneLine::ServeAsCom(int) const
{
    return system_->client_com;
}

PhoneLine::Input PhoneLine::Read()
{
    Input input;
    for (DWORD queued = system_->Queued(); queued > 0; queued = system_->Queued()) {
        std::string chunk(queued, '\0');
        OVERLAPPED overlapped{};
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!overlapped.hEvent)
            break;
        DWORD got = 0;
        // Only what is queued is asked for: the read never waits.
        const bool read = ::ReadFile(system_->port, chunk.data(), queued, nullptr, &overlapped) ||
                          ::GetLastError() == ERROR_IO_PENDING;
        const bool done = read && ::GetOverlappedResult(system_->port, &overlapped, &got, TRUE);
        ::CloseHandle(overlapped.hEvent);
        if (!done || got == 0)
            break;
        input.bytes.append(chunk, 0, got);
    }
    return input;
}

std::size_t PhoneLine::Write(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        return 0;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const bool started = ::WriteFile(system_->port, bytes.data(), size, nullptr, &overlapped) ||
                         ::GetLastError() == ERROR_IO_PENDING;
    if (started) {
        if (::WaitForSingleObject(overlapped.hEvent, 100) == WAIT_TIMEOUT)
            ::CancelIoEx(system_->port, &overlapped);  // nobody takes the bytes now: keep what went
        // A cancelled write still counts what it wrote.
        if (!::GetOverlappedResult(system_->port, &overlapped, &written, TRUE) &&
            ::GetLastError() != ERROR_OPERATION_ABORTED)
            written = 0;
    }
    ::CloseHandle(overlapped.hEvent);
    return written;
}

void PhoneLine::DiscardUnread()
{
    // Linked COM ports offer no way into the client's queue: only what has not yet left
    // this end is dropped.
    ::PurgeComm(system_->port, PURGE_TXCLEAR);
}

PhoneLine::Ready PhoneLine::Wait(bool want_output, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    System& s = *system_;
    if (s.Queued() > 0)
        return Ready::Input;
    if (!s.arrival_pending) {
        ::ResetEvent(s.arrived);
        s.arrival = OVERLAPPED{};
        s.arrival.hEvent = s.arrived;
        s.arrival_bits = 0;
        if (::WaitCommEvent(s.port, &s.arrival_bits, &s.arrival))
            return Ready::Input;
        s.arrival_pending = ::GetLastError() == ERROR_IO_PENDING;
        if (s.Queued() > 0)
            return Ready::Input;  // came before the wait began
    }
    // Windows never says when a port has room again: a writer that found none tries
    // again after a short while.
    const DWORD timeout = MillisecondsUntil(deadline, want_output ? 10 : INFINITE);
    HANDLE waits[2] = {s.wake, s.arrived};
    // Without a pending wait (the port failed), only a wake-up or the deadline ends it.
    const DWORD count = s.arrival_pending ? 2 : 1;
    const DWORD which = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (which == WAIT_OBJECT_0)
        return Ready::Woken;
    if (which == WAIT_OBJECT_0 + 1) {
        DWORD ignored = 0;
        ::GetOverlappedResult(s.port, &s.arrival, &ignored, FALSE);
        s.arrival_pending = false;
        return Ready::Input;
    }
    return want_output ? Ready::Output : Ready::Nothing;
}

void PhoneLine::Wake()
{
    ::SetEvent(system_->wake);
}

} // namespace vistafold::emulator
