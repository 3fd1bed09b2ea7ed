#pragma once
// The far end of the link's serial line, played by the test as the phone or the cable:
// the emulated phone's own line, without the phone.
#include "tools/emulator/PhoneLine.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vistafold::test_support {

class FarEnd {
public:
    // Makes the line a COM port for the link; returns the number to open.
    int ServeAs(int com_number) const { return line_.ServeAsCom(com_number); }

    // Writes every byte; throws std::runtime_error when the line takes none for seconds.
    void Write(std::string_view bytes);
    // The next `count` bytes the link sent; fewer only when `guard` ran out (a hang guard).
    std::string Read(std::size_t count, std::chrono::milliseconds guard = std::chrono::seconds(10));

private:
    emulator::PhoneLine line_;
    std::string unread_;  // arrived beyond what a Read asked for
};

} // namespace vistafold::test_support
