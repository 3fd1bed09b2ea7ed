// The gallery add-on's reply handling against any sequence of frames. The first input
// byte picks the setting: bit 0 attaches a session (not connected), bit 1 makes it an
// infrared one. The rest is frames, each a two-byte big-endian length (up to 1023)
// followed by its bytes; the message type is frame offset 3 (0x6D when shorter).
// Checks after every frame: the tables hold only the add-on's operation names, each
// status is "OK" or "FAILED", an "OK" has its reply and a "FAILED" none, and a filed
// reply is no longer than what came in and has the header of a frame that did. Feeding every
// frame twice, as a repeating link would, must leave the same tables. Every frame and
// every filed reply also goes through the reply readers, which must stay inside the
// bytes they are given.
#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "platform/DateTime.h"
#include "platform/NameValueList.h"
#include "session/NokiaPhone.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vistafold;

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

constexpr std::array<std::string_view, 15> kOperations{
    "CREATE_FILE", "CREATE_FOLDER", "GET_FILE",  "READ_FLD",  "DEL_FILE",  "GET_MEM",    "SET_FILE",  "APP_INIT1",
    "APP_INIT2",   "APP_INIT3",     "APP_INIT4", "APP_INIT23", "APP_FINISH", "SET_WALL", "SET_ST"};

bool IsOperation(std::string_view name)
{
    return std::find(kOperations.begin(), kOperations.end(), name) != kOperations.end();
}

bool IsGalleryOperation(std::string_view name)
{
    return std::find(kOperations.begin(), kOperations.begin() + 7, name) != kOperations.begin() + 7;
}

std::uint8_t ByteAt(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}

// The readers get a heap copy of exactly the given size, so that a read past its end
// is caught rather than landing in a string's spare capacity.
void CheckReaders(std::string_view given)
{
    const std::size_t size = given.size();
    const std::unique_ptr<char[]> copy(new char[std::max<std::size_t>(size, 1)]);
    if (size != 0)
        std::memcpy(copy.get(), given.data(), size);
    const std::string_view reply(copy.get(), size);

    const std::optional<GalleryObjectInfo> info = ParseObjectReply(reply);
    Require(info.has_value() == (size >= 228));
    if (info) {
        Require(info->name.size() <= kMaxGalleryNameLength + 1);
        Require(info->name.find(u'\0') == std::u16string::npos);
        const std::size_t child_fields = size >= 256 ? (size - 256) / 4 : 0;
        Require(info->children.size() == (info->size == 0 ? child_fields : 0));
        if (info->date) {
            const platform::DateTimeParts parts = platform::DecodeDateTime(*info->date);
            Require(parts.year == (ByteAt(reply, 216) << 8 | ByteAt(reply, 217)));
            Require(parts.month == ByteAt(reply, 218) && parts.day == ByteAt(reply, 219));
            Require(parts.hour == ByteAt(reply, 220) && parts.minute == ByteAt(reply, 221) &&
                    parts.second == ByteAt(reply, 222));
        }
    }

    const std::optional<std::string_view> block = FileBlockOfReply(reply);
    Require(block.has_value() == (size >= 16));
    if (block)
        Require(block->data() == reply.data() + 16 && block->size() == size - 16);

    const std::optional<std::uint32_t> free_memory = FreeMemoryOfReply(reply);
    Require(free_memory.has_value() == (size >= 16));
    if (free_memory)
        Require(*free_memory <= 0xFFFFFFu);

    Require(NewObjectIdOfReply(reply).has_value() == (size >= 16));
}

struct Tables {
    platform::NameValueList statuses;
    platform::NameValueList replies;
};

std::string_view NameOfLine(const std::string& line)
{
    const auto separator = line.find('=');
    Require(separator != std::string::npos);
    return std::string_view(line).substr(0, separator);
}

void CheckTables(const Tables& tables, const std::vector<std::string_view>& frames_so_far, std::size_t bytes_so_far)
{
    for (std::size_t i = 0; i < tables.statuses.Count(); ++i) {
        const std::string_view name = NameOfLine(tables.statuses.Line(i));
        Require(IsOperation(name));
        Require(tables.statuses.IndexOfName(name) == static_cast<int>(i));  // one line per name
        const std::string status = tables.statuses.Value(name);
        Require(status == "OK" || status == "FAILED");
        Require((tables.replies.IndexOfName(name) >= 0) == (status == "OK"));
    }
    for (std::size_t i = 0; i < tables.replies.Count(); ++i) {
        const std::string_view name = NameOfLine(tables.replies.Line(i));
        Require(tables.statuses.Value(name) == "OK");
        const std::string reply = tables.replies.Value(name);
        Require(reply.size() >= 10 && reply.size() <= bytes_so_far);
        if (IsGalleryOperation(name))
            Require(reply.size() > 10 && ByteAt(reply, 10) == 1);
        // The header comes from the frame that began the reply.
        const std::string_view header = std::string_view(reply).substr(0, 6);
        Require(std::any_of(frames_so_far.begin(), frames_so_far.end(),
                            [&](std::string_view frame) { return frame.substr(0, 6) == header; }));
        CheckReaders(reply);
    }
}

bool SameTables(const Tables& a, const Tables& b)
{
    const auto same = [](const platform::NameValueList& x, const platform::NameValueList& y) {
        if (x.Count() != y.Count())
            return false;
        for (std::size_t i = 0; i < x.Count(); ++i)
            if (x.Line(i) != y.Line(i))
                return false;
        return true;
    };
    return same(a.statuses, b.statuses) && same(a.replies, b.replies);
}

std::uint8_t MessageTypeOf(const std::string& frame)
{
    return frame.size() > 3 ? static_cast<std::uint8_t>(frame[3]) : kGalleryMessageType;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool attached = (data[0] & 0x01) != 0;
    const bool infrared = (data[0] & 0x02) != 0;

    std::vector<std::string> frames;
    for (std::size_t at = 1; at + 2 <= size && frames.size() < 64;) {
        const std::size_t length = (static_cast<std::size_t>(data[at]) << 8 | data[at + 1]) & 0x3FF;
        at += 2;
        const std::size_t taken = std::min(length, size - at);
        frames.emplace_back(reinterpret_cast<const char*>(data + at), taken);
        at += taken;
    }

    TNokiaPhone phone;
    phone.SetConnectionMode(infrared ? TConnectionMode::cmIR : TConnectionMode::cmDAU9P);
    TNokiaAppLoader once, twice;
    if (attached) {
        once.SetConnection(&phone);
        twice.SetConnection(&phone);
    }
    Tables once_tables, twice_tables;
    std::vector<std::string_view> frames_so_far;
    std::size_t bytes_so_far = 0;
    for (const std::string& frame : frames) {
        CheckReaders(frame);
        frames_so_far.push_back(frame);
        bytes_so_far += frame.size();
        const std::uint8_t msg_type = MessageTypeOf(frame);
        once.HandleReply(msg_type, frame, once_tables.statuses, once_tables.replies);
        CheckTables(once_tables, frames_so_far, bytes_so_far);
        twice.HandleReply(msg_type, frame, twice_tables.statuses, twice_tables.replies);
        twice.HandleReply(msg_type, frame, twice_tables.statuses, twice_tables.replies);
        Require(SameTables(once_tables, twice_tables));
    }
    return 0;
}
