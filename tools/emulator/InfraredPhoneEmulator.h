#pragma once
#include "tools/emulator/IrdaNeighbour.h"
#include "tools/emulator/PhoneEmulator.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistafold::emulator {

// An emulated phone in infrared range: announced in the loopback neighbourhood, serving
// PhoNet frames on its service socket from its own thread. Of the options, `baud` paces
// the bytes both ways at that line rate; the faults that exist on infrared are lost
// frames (drop_frame_rate), noise before a frame (junk_rate) and late replies
// (reply_delay_ms); the link below PhoNet has its own checksums, so no frame arrives
// damaged. A new connection replaces the one before it.
class InfraredPhoneEmulator {
public:
    // Announces the device and starts serving; throws std::runtime_error on failure.
    InfraredPhoneEmulator(EmulatorOptions options, IrdaAnnouncement announcement = {});
    ~InfraredPhoneEmulator();  // stops, then leaves the neighbourhood
    InfraredPhoneEmulator(const InfraredPhoneEmulator&) = delete;
    InfraredPhoneEmulator& operator=(const InfraredPhoneEmulator&) = delete;

    const std::string& DeviceDirectory() const;
    std::vector<ReceivedMessage> ReceivedMessages() const;
    // Frames in and out (those lost by a fault are not out) and requests by kind.
    EmulatorStats Stats() const;
    // Connections accepted so far, and whether the latest is still open (the computer's
    // side closing it shows here once the phone has noticed).
    int Connections() const;
    bool Connected() const;
    void Configure(const std::function<void(EmulatorOptions&)>& change);
    std::optional<std::string> FileContents(const std::u16string& path) const;
    std::optional<std::uint32_t> CodeOf(const std::u16string& path) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vistafold::emulator
