/*
 * Draws seeded line faults from two mt19937 streams: one for the phone's outgoing frames, and one
 * shared by the computer's acknowledgements and data frames. Each decision compares a uniform draw
 * in [0, 1) with a rate.
 */
#include "tools/emulator/FaultInjector.h"

#include "tools/emulator/FbusFrame.h"

namespace vistafold::emulator {

namespace {
// mt19937 yields values from 0 to 2^32 - 1, so dividing by 2^32 gives a value in [0, 1). A rate of
// 1 therefore always fires and a rate of 0 never does.
double Unit(std::mt19937& engine)
{
    return static_cast<double>(engine()) / 4294967296.0;
}
} // namespace

void FaultInjector::Reseed(std::uint32_t seed)
{
    outgoing_.seed(seed);
    // The incoming stream is seeded with the seed XORed with a constant, so the two streams differ
    // for any one seed.
    incoming_.seed(seed ^ 0x9E3779B9u);
}

FaultInjector::Outcome FaultInjector::ApplyToOutgoingFrame(const std::string& frame, const FaultRates& rates)
{
    // All six draws are taken before any decision, so every frame uses up six draws whether it is
    // dropped, damaged or left alone.
    const double drop = Unit(outgoing_), corrupt = Unit(outgoing_), junk = Unit(outgoing_);
    const std::uint32_t where = outgoing_(), mask = outgoing_(), junk_seed = outgoing_();

    Outcome outcome;
    if (drop < rates.drop_frame) {
        outcome.dropped = true;
        return outcome;
    }
    outcome.bytes = frame;
    if (corrupt < rates.corrupt_byte && !frame.empty()) {
        // mask % 255 + 1 lies between 1 and 255 and is never 0, so the chosen byte always changes.
        // The byte can be any byte of the frame, header and checksum included.
        const std::uint8_t flip = static_cast<std::uint8_t>(mask % 255 + 1);
        outcome.bytes[where % frame.size()] = static_cast<char>(static_cast<std::uint8_t>(frame[where % frame.size()]) ^ flip);
        outcome.corrupted = true;
    }
    if (junk < rates.junk) {
        // Line noise that a receiver can skip: never the frame start byte.
        std::mt19937 noise(junk_seed);
        const std::size_t count = 1 + noise() % 8;
        for (std::size_t i = 0; i < count; ++i) {
            auto byte = static_cast<std::uint8_t>(noise());
            if (byte == kFbusFrameStart)
                byte = 0x55;
            outcome.junk.push_back(static_cast<char>(byte));
        }
    }
    return outcome;
}

bool FaultInjector::LoseIncomingAck(const FaultRates& rates)
{
    return Unit(incoming_) < rates.lose_ack;
}

FaultInjector::IncomingFault FaultInjector::ApplyToIncomingFrame(const FaultRates& rates)
{
    // Both draws are always taken; a frame that is lost is not also reported as damaged.
    const double drop = Unit(incoming_), corrupt = Unit(incoming_);
    if (drop < rates.drop_incoming)
        return IncomingFault::Lost;
    if (corrupt < rates.corrupt_incoming)
        return IncomingFault::Damaged;
    return IncomingFault::None;
}

} // namespace vistafold::emulator
