#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace vistafold::emulator {

struct FaultRates {
    double drop_frame = 0, corrupt_byte = 0, junk = 0, lose_ack = 0;
    double drop_incoming = 0, corrupt_incoming = 0;  // the computer's data frames
};

// Line faults drawn from a seeded generator. Every outgoing frame and every incoming
// acknowledgement consumes a fixed number of draws from its own stream, whatever the
// rates are, so that the same seed and the same exchange give the same faults even
// when acknowledgements and replies interleave differently in time.
class FaultInjector {
public:
    explicit FaultInjector(std::uint32_t seed) { Reseed(seed); }
    void Reseed(std::uint32_t seed);

    // What happens to the next frame the phone writes: the bytes to put on the line
    // (junk in front, possibly one damaged byte), or nothing when the frame is lost.
    struct Outcome {
        bool dropped = false;
        bool corrupted = false;
        std::string junk;
        std::string bytes;
    };
    Outcome ApplyToOutgoingFrame(const std::string& frame, const FaultRates& rates);
    // True when the next acknowledgement from the computer is to be lost on the line.
    bool LoseIncomingAck(const FaultRates& rates);
    // What the line did to the next data frame from the computer.
    enum class IncomingFault { None, Lost, Damaged };
    IncomingFault ApplyToIncomingFrame(const FaultRates& rates);

private:
    std::mt19937 outgoing_;
    std::mt19937 incoming_;
};

} // namespace vistafold::emulator
