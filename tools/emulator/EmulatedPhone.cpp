/*
 * Answers requests sent to an emulated phone. Handle finds each request's kind from its message
 * type and payload prefix, then replies only if the model family derived from options.product_code
 * supports that kind; otherwise it returns no messages. Gallery-type messages go to HandleGallery,
 * which reads fields at fixed payload offsets, calls EmulatedGallery and builds the reply with
 * GalleryReply. lies_ may supply an invented answer and runs each gallery reply through Apply.
 * Battery, signal, clock and IMEI values come from EmulatorOptions, clamped or scaled to each
 * reply's range.
 */
#include "tools/emulator/EmulatedPhone.h"

#include "pictures/NokiaUtils.h"
#include "support/StringHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vistafold::emulator {

namespace {

// Message type shared by every gallery request and reply.
constexpr std::uint8_t kGalleryType = 0x6D;
// The largest block one "GET_FILE" may ask for: the reply must fit the 255 frames that
// the frames-to-go byte can count.
constexpr std::size_t kRecordLength = 232;

// Each value keeps only its low 8 bits.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

bool StartsWith(std::string_view payload, std::initializer_list<int> prefix)
{
    return payload.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), payload.begin(),
                      [](int want, char got) { return static_cast<std::uint8_t>(got) == want; });
}

// Reads past the end give 0, so a short payload reads as zeros and matches no known field.
std::uint8_t At(std::string_view payload, std::size_t i)
{
    return i < payload.size() ? static_cast<std::uint8_t>(payload[i]) : 0;
}

// Big-endian: bytes 0x00 0x05 give 5. The caller must supply at least two bytes.
std::uint16_t Id16(std::string_view bytes)
{
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[0]) << 8) | static_cast<std::uint8_t>(bytes[1]));
}

// Low 16 bits, big-endian: 0x1234 becomes 0x12 0x34.
std::string Big16(std::uint32_t v)
{
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// Clamps to 0–100, then rounds to the nearest step: 60% of 4 steps gives 2.4, so 2; 63% of 7 gives
// 4.41, so 4.
int Scaled(int percent, int steps)
{
    const int clamped = std::clamp(percent, 0, 100);
    return static_cast<int>(std::lround(clamped * steps / 100.0));
}

// Seven bytes: a 2-byte year, then one byte each for month, day, hour, minute and second.
// Milliseconds are dropped.
std::string DateBytes(const platform::DateTimeParts& d)
{
    return Big16(static_cast<std::uint32_t>(d.year)) + Bytes({d.month, d.day, d.hour, d.minute, d.second});
}

// A fixed clock in the options wins; otherwise local time now with milliseconds zeroed.
platform::DateTimeParts PhoneClock(const EmulatorOptions& options)
{
    if (options.clock)
        return *options.clock;
    auto now = platform::DecodeDateTime(platform::NowLocal());
    now.millisecond = 0;
    return now;
}

std::string Imei(const EmulatorOptions& options)
{
    // Always 15 characters: "12345" becomes "123450000000000", and longer values are cut.
    std::string imei = options.imei.substr(0, 15);
    imei.resize(15, '0');
    return imei;
}

struct ModelInfo {
    int number = 0;
    int family = -1;
    bool asks_6360_imei = false;  // the 63xx but the 6310, and the 3360
};

ModelInfo ModelOf(std::string_view product_code)
{
    ModelInfo info;
    info.number = ModelNumberOf(product_code);
    info.family = ModelFamilyOf(product_code);
    const int hundreds = info.number / 100;
    // 6340 asks for this form but 6310 does not, and 3360 does as well.
    info.asks_6360_imei = (hundreds == 63 && info.number != 6310) || info.number == 3360;
    return info;
}

// Five header bytes, the last being 1 for success or 0 for a refusal, followed by the body.
std::string GalleryReply(int subtype, bool ok, const std::string& rest = {})
{
    return Bytes({0x00, 0x01, 0x00, subtype, ok ? 0x01 : 0x00}) + rest;
}

// The name of an object record: UTF-16 big-endian up to 0x0000 within its 200 bytes.
std::u16string RecordName(std::string_view record)
{
    return DecodeUtf16BE(record.substr(0, 200));
}

platform::DateTimeParts RecordDate(std::string_view record, const EmulatorOptions& options)
{
    // Record bytes 200–201 hold the year, and 202–206 hold month, day, hour, minute and second.
    const platform::DateTimeParts date{Id16(record.substr(200, 2)), At(record, 202), At(record, 203), At(record, 204),
                                       At(record, 205), At(record, 206), 0};
    // A record without a usable date gets the phone's own clock, as a phone stamps new files.
    return platform::TryEncodeDateTime(date) ? date : PhoneClock(options);
}

} // namespace

std::string ObjectReadReply(const EmulatedGallery::ObjectInfo& info)
{
    std::string name;
    // At most 99 characters, or 198 bytes, so at least one zero character ends the name within its
    // 200 bytes.
    for (const char16_t c : info.name.substr(0, EmulatedGallery::kLongestName))
        name += Big16(c);
    name.resize(200, '\0');
    std::string body = std::string(5, '\0') + name + DateBytes(info.date) + '\0' + IntToBytes(info.size);
    // Pads the body to 245 bytes, so after the 5-byte header the child codes start at payload
    // offset 250.
    body.resize(250 - 5, '\0');
    for (const auto child : info.children)
        body += IntToBytes(child);
    return GalleryReply(0x15, true, body);
}

std::string FileBlockReply(std::string_view data)
{
    return GalleryReply(0x0F, true, std::string(5, '\0') + std::string(data));
}

std::string RefusalReply(int subtype)
{
    return GalleryReply(subtype, false, std::string(5, '\0'));
}

// Later tests override earlier ones, and phone class 4 or 5 overrides them all. For example, 3360
// fails the family 1 and 2 tests and gets 3 from its exact number. Unknown models give -1.
int ModelFamilyOf(std::string_view product_code)
{
    const int m = ModelNumberOf(product_code);
    if (m == 0)
        return -1;
    const int h = m / 100;
    int family = -1;
    if (h == 51 || m == 3210 || h == 61 || h == 82 || h == 88)
        family = 1;
    if (m == 3310 || m == 3390 || m == 8855 || m == 8250 || m == 3330 || m == 5210 || m == 5510 || m == 3410 ||
        m == 3350 || h == 36)
        family = 2;
    if (h == 71 || h == 62 || m == 3360)
        family = 3;
    const int phone_class = PhoneClassOfCode(product_code);
    if (phone_class == 4 || phone_class == 5)
        family = 4;
    return family;
}

// The first table row whose type and prefix both match wins. Type 0x1B with 00 01 00 00 41 is
// 8310_IMEI. Anything else is named by its type and fourth payload byte.
std::string RequestKind(std::uint8_t type, std::string_view payload)
{
    struct Known {
        std::uint8_t type;
        std::initializer_list<int> prefix;
        const char* name;
    };
    // Several rows share the name TIME_GET, so Handle also checks the type and the fourth byte
    // before answering one.
    static const Known known[] = {
        {0xD1, {0x00, 0x01, 0x00, 0x03}, "SYS_GET"},
        {0x40, {0x00, 0x01, 0x64}, "5110_INIT"},
        {0x40, {0x00, 0x01, 0x66}, "5110_IMEI"},
        {0x04, {0x00, 0x01, 0x00, 0x01}, "STAT_INFO"},
        {0x11, {0x00, 0x01, 0x00, 0x62}, "TIME_GET"},
        {0x19, {0x00, 0x01, 0x00, 0x62}, "TIME_GET"},
        {0x19, {0x00, 0x01, 0x00, 0x0A}, "TIME_GET"},
        {0x1B, {0x00, 0x01, 0x00, 0x01}, "7110_IMEI"},
        {0x1B, {0x00, 0x01, 0x00, 0x00, 0x41}, "8310_IMEI"},
        {0x1B, {0x00, 0x01, 0x00, 0x00, 0x44}, "6360_IMEI"},
        {0x17, {0x00, 0x01, 0x00, 0x02}, "7110_BAT"},
        {0x17, {0x00, 0x01, 0x00, 0x0A}, "8310_BAT"},
        {0x0A, {0x00, 0x01, 0x00, 0x81}, "7110_SIG"},
        {0x02, {0x00, 0x01, 0x00, 0x67}, "SMS_INIT7110"},
        {0x02, {0x00, 0x01, 0x00, 0x1A}, "SMS_MODE"},
        {0xDA, {0x00, 0x01, 0x00, 0x00}, "INIT_DA"},
        {0x10, {0x00, 0x01, 0x00, 0x10, 0x06}, "SMS_INITSMS"},
        {0x10, {0x00, 0x01, 0x00, 0x10, 0x00}, "7110_DEINIT"},
        {kGalleryType, {0x00, 0x01, 0x00, 0x14}, "READ_FLD"},
        {kGalleryType, {0x00, 0x01, 0x00, 0x0E}, "GET_FILE"},
        {kGalleryType, {0x00, 0x01, 0x00, 0x1E}, "DEL_FILE"},
        {kGalleryType, {0x00, 0x01, 0x00, 0x22}, "GET_MEM"},
        {kGalleryType, {0x00, 0x01, 0x00, 0x04}, "CREATE_FOLDER"},
        {kGalleryType, {0x00, 0x01, 0x00, 0x02}, "CREATE_FILE"},
        {kGalleryType, {0x00, 0x01, 0x00, 0x40}, "SET_FILE"},
    };
    for (const auto& k : known)
        if (k.type == type && StartsWith(payload, k.prefix))
            return k.name;
    char text[32];
    std::snprintf(text, sizeof text, "unknown 0x%02X/0x%02X", type, At(payload, 3));
    return text;
}

std::vector<PhoneMessage> EmulatedPhone::Handle(std::uint8_t type, std::string_view payload,
                                                const EmulatorOptions& options)
{
    const ModelInfo model = ModelOf(options.product_code);
    const int f = model.family;
    // Each block below answers only for its family; a kind a model does not support falls through
    // to no reply.
    const bool family12 = f == 1 || f == 2, family3 = f == 3, family4 = f == 4;
    const std::string kind = RequestKind(type, payload);
    const auto reply = [&](std::uint8_t reply_type, std::string reply_payload) {
        return std::vector<PhoneMessage>{PhoneMessage{reply_type, std::move(reply_payload)}};
    };

    // Every model answers SYS_GET, whatever its family.
    if (kind == "SYS_GET") {
        const std::string text =
            options.software_version + "\n" + options.software_date + "\n" + options.product_code + "\n";
        return reply(0xD2, Bytes({0x00, 0x01, 0x00, 0x03}) + text);
    }
    // Gallery requests are handled before the family checks, so every model has a gallery.
    if (type == kGalleryType) {
        const GalleryLies::Settings lies{options.lies, options.lie_rate, options.seed, longest_message_};
        if (auto invented = lies_.AnswerForInvented(payload, longest_message_))
            return lies_.Apply(lies, payload, {std::move(*invented)}, gallery_);
        return lies_.Apply(lies, payload, HandleGallery(payload, options), gallery_);
    }

    // The IMEI is prepared once and used by several kinds of reply.
    const std::string imei = Imei(options);
    if (family12) {
        if (kind == "5110_INIT")
            return reply(0x40, Bytes({0x00, 0x01, 0x64, 0x00}));
        if (kind == "5110_IMEI")
            return reply(0x40, Bytes({0x00, 0x01, 0x66, 0x01}) + imei + '\0');
        if (kind == "STAT_INFO")
            return reply(0x04, Bytes({0x00, 0x01, 0x00, 0x02, 0x01, Scaled(options.signal_percent, 4), 0x01, 0x01,
                                      Scaled(options.battery_percent, 4)}));
        if (kind == "TIME_GET" && type == 0x11)
            return reply(0x11, Bytes({0x00, 0x01, 0x00, 0x63, 0x01, 0x00, 0x00, 0x00}) + DateBytes(PhoneClock(options)));
    }
    if (family3) {
        if (kind == "7110_IMEI")
            return reply(0x1B, Bytes({0x00, 0x01, 0x00, 0x02}) + imei + '\0');
        if (kind == "7110_BAT")
            return reply(0x17, Bytes({0x00, 0x01, 0x00, 0x03, 0x01, std::clamp(options.battery_percent, 0, 100)}));
        if (kind == "7110_SIG")
            return reply(0x0A, Bytes({0x00, 0x01, 0x00, 0x82, std::clamp(options.signal_percent, 0, 100)}));
        if (kind == "TIME_GET" && type == 0x19 && At(payload, 3) == 0x62)
            return reply(0x19, Bytes({0x00, 0x01, 0x00, 0x63, 0x01, 0x00, 0x00, 0x00}) + DateBytes(PhoneClock(options)));
        if (kind == "SMS_INIT7110")
            return reply(0x02, Bytes({0x00, 0x01, 0x00, 0x68, 0x01}));
        if (kind == "INIT_DA")
            return reply(0xDA, Bytes({0x00, 0x01, 0x00, 0x01, 0x01}));
    }
    if (family4) {
        if (kind == "8310_BAT") {
            // The 83xx models and 8910 use 4 battery steps and the rest 7; 50% gives 2 or 4 (3.5
            // rounded).
            const bool quarter_steps = model.number / 100 == 83 || model.number == 8910;
            const int level = quarter_steps ? Scaled(options.battery_percent, 4) : Scaled(options.battery_percent, 7);
            return reply(0x17, Bytes({0x00, 0x01, 0x00, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x00, level}));
        }
        if (kind == "TIME_GET" && type == 0x19 && At(payload, 3) == 0x0A)
            return reply(0x19, Bytes({0x00, 0x01, 0x00, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}) +
                                   DateBytes(PhoneClock(options)));
        if (kind == "SMS_MODE")
            return reply(0x02, Bytes({0x00, 0x01, 0x00, 0x1B, 0x01}));
        // Models that ask for the 6360 form of IMEI request do not answer this form.
        if (kind == "8310_IMEI" && !model.asks_6360_imei)
            return reply(0x1B, Bytes({0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x41, 0x00, 0x10, 0x00}) + imei + '\0');
    }
    if (kind == "6360_IMEI" && model.asks_6360_imei)
        return reply(0x1B, Bytes({0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x44, 0x00, 0x10, 0x00}) + imei + '\0');
    if ((family3 || family4) && (kind == "SMS_INITSMS" || kind == "7110_DEINIT"))
        return reply(0x10, Bytes({0x00, 0x01, 0x00, 0x11, 0x01}));
    // An empty vector means the phone stays silent.
    return {};
}

std::vector<PhoneMessage> EmulatedPhone::HandleGallery(std::string_view payload, const EmulatorOptions& options)
{
    const auto reply = [](std::string reply_payload) {
        return std::vector<PhoneMessage>{PhoneMessage{kGalleryType, std::move(reply_payload)}};
    };
    // Payloads that are too short or have a different prefix get no reply at all.
    if (!StartsWith(payload, {0x00, 0x01, 0x00}) || payload.size() < 4)
        return {};
    switch (At(payload, 3)) {
    case 0x14: {  // read an object
        // The object code is read from payload bytes 6–9; a payload shorter than 10 bytes is
        // refused.
        const auto info = payload.size() >= 10 ? gallery_.Read(BytesToInt(payload.substr(6, 4))) : std::nullopt;
        return reply(info ? ObjectReadReply(*info) : RefusalReply(0x15));
    }
    case 0x0E: {  // a block of a file
        std::optional<std::string> data;
        if (payload.size() >= 18) {
            // Bytes 6–9 hold the code, 10–13 the offset and 14–17 the length. With longest_block
            // 232 and 500 asked, the length is cut to 232 when cut_long_blocks is set and the
            // request is refused otherwise.
            auto length = BytesToInt(payload.substr(14, 4));
            if (length > options.longest_block && options.cut_long_blocks)
                length = options.longest_block;
            if (length <= options.longest_block)
                data = gallery_.ReadData(BytesToInt(payload.substr(6, 4)), BytesToInt(payload.substr(10, 4)), length);
        }
        return reply(data ? FileBlockReply(*data) : RefusalReply(0x0F));
    }
    case 0x1E:  // delete
        return reply(GalleryReply(0x1F, payload.size() >= 10 && gallery_.Remove(BytesToInt(payload.substr(6, 4)))));
    case 0x22: {  // free memory, in 24 bits
        // Capped at 0xFFFFFF so it fits the 24 bits that the reply carries.
        const std::uint32_t free = std::min<std::uint32_t>(gallery_.FreeMemory(), 0xFFFFFF);
        return reply(GalleryReply(0x23, true, Bytes({0x00, 0x00}) + IntToBytes(free).substr(1)));
    }
    case 0x04:  // new folder
    case 0x02: {  // new file
        const bool folder = At(payload, 3) == 0x04;
        std::uint16_t id = 0;
        // The 232-byte record starts at byte 14, so 246 bytes are needed; the parent id is in
        // bytes 8–9.
        if (payload.size() >= 14 + kRecordLength) {
            const std::uint16_t parent = Id16(payload.substr(8, 2));
            const std::string_view record = payload.substr(14, kRecordLength);
            const std::u16string name = RecordName(record);
            const auto date = RecordDate(record, options);
            id = folder ? gallery_.CreateFolder(parent, name, date)
                        : gallery_.CreateFile(parent, name, BytesToInt(record.substr(208, 4)), date);
        }
        // The new id follows three zero bytes; on a refusal it is 0 and the status byte is 0.
        return reply(GalleryReply(folder ? 0x05 : 0x03, id != 0, std::string(3, '\0') + Big16(id)));
    }
    case 0x40: {  // file data; no data closes the file
        bool ok = false;
        if (payload.size() >= 14) {
            const std::uint16_t id = Id16(payload.substr(8, 2));
            const std::uint32_t length = BytesToInt(payload.substr(10, 4));
            const std::string_view data = payload.substr(14);
            // The stated length must equal the bytes actually carried; a length of 0 closes the
            // upload, any other length appends.
            if (data.size() == length)
                ok = length == 0 ? gallery_.CloseFile(id) : gallery_.AppendData(id, data);
        }
        return reply(GalleryReply(0x41, ok));
    }
    default:
        return {};
    }
}

} // namespace vistafold::emulator
