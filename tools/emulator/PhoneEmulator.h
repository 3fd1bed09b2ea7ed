#pragma once
#include "platform/DateTime.h"
#include "tools/emulator/GalleryLies.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vistafold::emulator {

// Settings of the emulated phone. All of them can be changed while it runs (Configure)
// except gallery_dir, writable and dlr3, which count only when it starts.
struct EmulatorOptions {
    std::string product_code = "NHL-4U";          // a 6610; any product code of the product table
    std::string imei = "351234567890123";
    std::string software_version = "V 5.11";
    std::string software_date = "14-08-03";
    int battery_percent = 75, signal_percent = 50; // replies use each family's scale
    std::optional<platform::DateTimeParts> clock;  // nullopt: the host's local time; a set clock stands still
    std::string gallery_dir;                       // UTF-8; empty: the built-in sample
    bool writable = false;                         // for gallery_dir; the sample is always writable (in memory)
    std::uint32_t free_memory = 1'500'000;         // bytes free for the gallery; uploads use it up, deletes give it back
    bool dlr3 = false;                             // start in AT command mode
    std::uint32_t baud = 0;                        // 0: no wire time
    std::uint32_t resend_after_ms = 500;           // resend an unacknowledged frame after this
    // With line time: bytes reach the computer in packets of this many (1: one at a time,
    // as a port without a receive FIFO hands them over; 64: as a USB cable does).
    std::uint32_t chunk_bytes = 64;
    // The largest block one GET_FILE may ask for; a longer request is refused, or, with
    // cut_long_blocks, answered with this many bytes only.
    std::uint32_t longest_block = 1000;
    bool cut_long_blocks = false;
    int max_resends = 3;
    int frames_in_flight = 1;                      // frames sent before waiting for an acknowledgement
    // Faults (seeded, all off by default). The rates are shares of the phone's frames (drop,
    // corrupt one byte, 1-8 noise bytes in front) and of the computer's acknowledgements (lose).
    std::uint32_t seed = 1;
    double drop_frame_rate = 0, corrupt_byte_rate = 0, junk_rate = 0, lose_ack_rate = 0;
    // Shares of the computer's data frames that the line loses or damages (the phone sees
    // a bad checksum); either way the phone neither acknowledges nor reads the frame.
    double drop_request_frame_rate = 0, corrupt_request_frame_rate = 0;
    std::uint32_t reply_delay_ms = 0;
    // A phone that lies about its gallery (seeded too): of the gallery replies that a lie
    // of `lies` fits, this share gets one. No lies: an honest phone.
    std::set<Lie> lies;
    double lie_rate = 1;
    // After this many more requests the phone falls silent, acknowledgements included;
    // counted from the start, or from the Configure call that changes it.
    int stop_after_requests = -1;                   // -1: never
    // Requests the phone never answers (type, payload): tests of timeouts use it. The
    // request is still acknowledged. Called on the emulator's thread, which must not be
    // called back from it.
    std::function<bool(std::uint8_t type, const std::string& payload)> ignore_request;
    // Requests the phone acts on but answers late (milliseconds more than reply_delay_ms)
    // or, for a negative number, never: tests of lost and late replies use it. Called like
    // ignore_request.
    std::function<int(std::uint8_t type, const std::string& payload)> hold_reply;
    std::string frame_log;                          // empty: none
    // Objects put into the gallery as they are when it is built (EmulatedGallery::Place),
    // in the folder at the path `folder`: names the create requests refuse.
    struct PlacedObject {
        std::u16string folder;
        std::u16string name;
        bool is_folder = false;
        std::string contents;
    };
    std::vector<PlacedObject> placed_objects;
};

// A data message from the PC after reassembly; acknowledgements are not included.
struct ReceivedMessage {
    std::uint8_t type;
    std::string payload;
};

// Counts since the start. Frames in and out include acknowledgements; frames lost by a
// fault are not counted as out. Requests are named as the computer's side names them.
struct EmulatorStats {
    std::uint64_t frames_in = 0, frames_out = 0, bad_checksums = 0, acks_in = 0, resends = 0;
    std::map<std::string, std::uint64_t> requests_by_kind;
};

// An emulated phone on a serial line of its own (PhoneLine), served from its own thread. A
// client that opens a pseudo-terminal's device (and so flushes it) starts a fresh
// conversation: frames still in flight for an earlier client are dropped.
class PhoneEmulator {
public:
    // Opens the line and starts serving at once; throws std::runtime_error on failure.
    explicit PhoneEmulator(EmulatorOptions options);
    ~PhoneEmulator();  // stops and joins
    PhoneEmulator(const PhoneEmulator&) = delete;
    PhoneEmulator& operator=(const PhoneEmulator&) = delete;

    const std::string& DevicePath() const;  // the path a client opens as its serial port
    // Makes the phone a client's COM port; returns the number to open (PhoneLine::ServeAsCom).
    int ServeAsCom(int com_number) const;
    std::vector<ReceivedMessage> ReceivedMessages() const;
    void ClearReceivedMessages();
    EmulatorStats Stats() const;
    // Changes identity, faults or answering while running (thread-safe).
    void Configure(const std::function<void(EmulatorOptions&)>& change);

    // The gallery as the phone holds it, for tests to compare (thread-safe).
    std::optional<std::string> FileContents(const std::u16string& path) const;  // "/Graphics/logo.bmp", "/" = root
    std::optional<std::uint32_t> CodeOf(const std::u16string& path) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vistafold::emulator
