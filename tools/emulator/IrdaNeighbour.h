#pragma once
#include <cstdint>
#include <string>

namespace vistafold::emulator {

// What a device announces in the loopback infrared neighbourhood.
struct IrdaAnnouncement {
    std::uint32_t device_id = 0x4E4F4B49;
    std::string name = "Nokia 6610";
    // The information-service entry the computer's side asks for before it connects.
    bool answers_query = true;
    // A socket for the PhoNet service; without one, connecting fails.
    bool offers_service = true;
    std::string directory;  // empty: the neighbourhood this process sees
};

// A device in infrared range for as long as the object lives: its directory in the
// neighbourhood, with its name, its information-service entry and a listening socket
// for its PhoNet service. Throws std::runtime_error when it cannot be announced (the
// identifier taken by a device that is still there, a directory that cannot be made).
class IrdaNeighbour {
public:
    explicit IrdaNeighbour(IrdaAnnouncement announcement);
    ~IrdaNeighbour();  // leaves the neighbourhood; connections already made stay open
    IrdaNeighbour(const IrdaNeighbour&) = delete;
    IrdaNeighbour& operator=(const IrdaNeighbour&) = delete;

    const std::string& DeviceDirectory() const { return device_directory_; }
    // The listening socket of the service (non-blocking), -1 without one.
    int ListeningSocket() const { return listener_; }
    // A connection the computer made, or -1 when none is waiting.
    int Accept();
    // Stops listening but leaves the socket's name in place: connecting is then refused.
    void RefuseConnections();

private:
    std::string device_directory_;
    int listener_ = -1;
};

} // namespace vistafold::emulator
