#pragma once
#include "tools/emulator/EmulatedGallery.h"
#include "tools/emulator/GalleryLies.h"
#include "tools/emulator/PhoneEmulator.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold::emulator {

// A message of the phone, whatever carries it (cable frames now, infrared later).
struct PhoneMessage {
    std::uint8_t type = 0;
    std::string payload;
    // A lie of the link: the frames of the message count down to 2 and never reach 1
    // (cable), or its header claims more bytes than follow (infrared).
    bool endless = false;
};

// Payloads of the gallery's replies: an object read, a block of a file, a refusal.
std::string ObjectReadReply(const EmulatedGallery::ObjectInfo& info);
std::string FileBlockReply(std::string_view data);
std::string RefusalReply(int subtype);

// 1 to 4 as the computer's side derives it from a product code, -1 for a code not in
// the product table.
int ModelFamilyOf(std::string_view product_code);

// The name of a request for counting ("SYS_GET", "READ_FLD", ...); "unknown 0xTT/0xSS"
// (type and sub-type) for what no phone answers.
std::string RequestKind(std::uint8_t type, std::string_view payload);

// The phone itself: requests in, replies out, with no knowledge of the transport. What
// the phone's model family does not understand gets no reply at all, as on a real phone.
class EmulatedPhone {
public:
    // `longest_message`: the longest payload the phone's link carries in one message.
    explicit EmulatedPhone(EmulatedGallery& gallery, std::size_t longest_message = 65535)
        : gallery_(gallery), longest_message_(longest_message)
    {
    }

    // Identity, levels and clock are taken from `options` on every call, so that they can
    // change while the phone runs.
    std::vector<PhoneMessage> Handle(std::uint8_t type, std::string_view payload, const EmulatorOptions& options);

private:
    std::vector<PhoneMessage> HandleGallery(std::string_view payload, const EmulatorOptions& options);

    EmulatedGallery& gallery_;
    std::size_t longest_message_;
    GalleryLies lies_;
};

} // namespace vistafold::emulator
