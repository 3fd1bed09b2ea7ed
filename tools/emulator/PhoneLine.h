#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistafold::emulator {

// The phone's end of a serial line, raw and non-blocking, with a way to wake a thread
// that waits on it.
// - Linux: a pseudo-terminal pair. The other end's path is what a client opens as its
//   serial port; the emulator keeps that end open too, so that a client may close and
//   re-open it without the pair hanging up.
// - Windows: one end of a pair of linked COM ports that the test pass lays
//   (VISTAFOLD_EMULATOR_LINES="10:11,12:13": the phone's port, then the client's). The
//   line takes the first pair no other emulated phone holds; its client's port is the
//   other one of the pair.
class PhoneLine {
public:
    PhoneLine();  // throws std::runtime_error with the system's reason
    ~PhoneLine();
    PhoneLine(const PhoneLine&) = delete;
    PhoneLine& operator=(const PhoneLine&) = delete;

    // What a client opens: the pseudo-terminal's path, or "COMn".
    const std::string& DevicePath() const { return device_path_; }
    // Makes the line a client's COM port and returns its number: on Linux `com_number`,
    // through the port map (VISTAFOLD_COMn); on Windows the client's port of the pair,
    // whatever was asked.
    int ServeAsCom(int com_number) const;

    struct Input {
        std::string bytes;  // what the client wrote; empty when nothing is there
        // The client threw away what it had not read yet, or had not sent yet (as a port
        // does when it is opened): whatever was in flight between the two ends is gone.
        // Only a pseudo-terminal tells; linked COM ports never do.
        bool client_flushed = false;
    };
    Input Read();
    // Writes as much as the terminal takes now; returns how many bytes that was.
    std::size_t Write(std::string_view bytes);
    // Drops what was written to the client but not read by it, without the client seeing a
    // flush of its own.
    void DiscardUnread();

    enum class Ready { Nothing, Input, Output, Woken };
    // Blocks until input arrives, output becomes possible (when `want_output`), Wake is
    // called or the deadline passes (never, without one).
    Ready Wait(bool want_output, std::optional<std::chrono::steady_clock::time_point> deadline);
    // Ends a Wait from another thread; thread-safe.
    void Wake();

private:
    struct System;  // the handles of the operating system
    std::unique_ptr<System> system_;
    std::string device_path_;
};

} // namespace vistafold::emulator
