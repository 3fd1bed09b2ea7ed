#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vistafold::emulator {

// The phone's end of a pseudo-terminal pair, raw and non-blocking, with a way to wake a
// thread that waits on it. The other end's path is what a client opens as its serial
// port. The emulator keeps that end open too, so that a client may close and re-open it
// without the pair hanging up.
class PseudoTerminal {
public:
    PseudoTerminal();  // throws std::runtime_error with the system's reason
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& DevicePath() const { return device_path_; }

    struct Input {
        std::string bytes;  // what the client wrote; empty when nothing is there
        // The client threw away what it had not read yet, or had not sent yet (as a port
        // does when it is opened): whatever was in flight between the two ends is gone.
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
    int master_ = -1;
    int device_ = -1;
    int wake_ = -1;
    std::string device_path_;
};

} // namespace vistafold::emulator
