#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace vistafold::test_support {

// A terminal's settings as the port left them.
struct LineSettings {
    unsigned speed = 0;
    // A pseudo-terminal keeps parity off whatever it is told, but it keeps which parity
    // it was asked for.
    bool odd_or_mark = false;
    bool mark_or_space = false;
    bool two_stop_bits = false;
    bool rts_cts = false;
    bool xon_xoff = false;
    bool raw = false;  // no echo, no line editing, no translation, reads return at once
};

// A pseudo-terminal pair. The code under test opens the slave side as its serial port;
// the test plays the far end (phone or cable) on the master side.
class PseudoTerminal {
public:
    PseudoTerminal();  // throws std::runtime_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& SlavePath() const { return slave_path_; }
    // Makes "COMn" open this terminal (VISTAFOLD_COMn).
    void ServeAs(int com_number) const;

    void Write(std::string_view bytes);
    // The next `count` bytes the port sent; fewer only when `guard` ran out (a hang guard).
    std::string Read(std::size_t count, std::chrono::milliseconds guard = std::chrono::seconds(10));

    LineSettings Settings() const;
    // Takes the advisory lock on the slave side, as another program that has it open would.
    void LockAsAnotherProgram();
    // Stops the slave's output, as an XOFF would: the port's writes find no taker.
    void StopOutput();
    // Closes the master side: the port's device hangs up.
    void HangUp();

private:
    int master_ = -1;
    int slave_ = -1;  // held, so that the terminal outlives the port's closes
    int locker_ = -1;
    std::string slave_path_;
};

} // namespace vistafold::test_support
