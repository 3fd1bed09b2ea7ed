#pragma once
// A link on a serial line whose far end the test drives as the phone.
#include "link/ConnSender.h"
#include "tests/link/FarEnd.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vistafold::test_support {

constexpr int kLinkCom = 4;
constexpr auto kHangGuard = std::chrono::seconds(10);

struct Delivered {
    std::uint8_t type;
    std::string frame;
    bool operator==(const Delivered&) const = default;
};

// Runs the main thread's messages until done() or the hang guard.
bool PumpUntil(const std::function<bool()>& done);

// Reads `count` bytes from the phone's side while the main thread's messages run, for
// answers that nothing on the main thread can wait for.
std::string ReadWhilePumping(FarEnd& phone, std::size_t count);

class CableLink {
public:
    explicit CableLink(TConnectionMode mode = TConnectionMode::cmDAU9P, const std::string& in_log = {},
                       const std::string& out_log = {});

    // The next frame the link wrote, checking the preamble before it when `preambled`.
    std::string NextFrame(bool preambled);
    bool PumpUntilDelivered(std::size_t count);

    FarEnd phone;
    int com_number = 0;  // the link's port
    std::vector<Delivered> delivered;
    std::function<void(const Delivered&)> on_delivery;  // runs after recording, when set
    std::uint8_t result_code = 0xFF;
    std::unique_ptr<TConnectionSender> link;
};

} // namespace vistafold::test_support
