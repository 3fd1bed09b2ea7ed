/*
 * Builds the byte payloads of gallery requests and reads fields out of replies at fixed offsets.
 * Each request starts with a shared three-byte prefix and a subtype. Object requests then carry
 * the object code; creation requests carry a 232-byte object record laid out by the record
 * offsets. Name checks and name comparisons follow the phone's case-insensitive rules through a
 * local case folding.
 */
#include "gallery/GalleryMessages.h"

#include "pictures/NokiaUtils.h"
#include "support/StringHelpers.h"

#include <algorithm>
#include <array>

namespace vistafold {
namespace {

const std::string kRequestPrefix{"\x00\x01\x00", 3};

// Where the fields of an object record lie; the bytes between them stay zero.
namespace record {
constexpr std::size_t kName = 0;    // UTF-16 big-endian, zero units to the date
constexpr std::size_t kDate = 200;  // year (2 bytes), month, day, hour, minute, second
constexpr std::size_t kSize = 208;  // 4 bytes
constexpr std::size_t kTypeMajor = 217;
constexpr std::size_t kTypeMinor = 219;
constexpr std::size_t kInUse = 221;  // 1 for every object made through this program
// The fields end at byte 224; the rest up to kObjectRecordSize stays zero.
constexpr std::size_t kParentId = 222;  // 2 bytes
} // namespace record

void AppendUint16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// The prefix, the subtype and two zero bytes, then the object code as IntToBytes writes it;
// GetFileRequest appends the offset and length after this.
std::string ObjectRequest(std::uint8_t subtype, std::uint32_t code)
{
    std::string payload = kRequestPrefix;
    payload.push_back(static_cast<char>(subtype));
    payload.append(2, '\0');
    payload += IntToBytes(code);
    return payload;
}

// After the subtype come four fixed bytes, the parent id in two bytes, then the record's length
// and the record itself; ObjectRecord also stores the same parent id inside the record.
std::string CreateRequest(std::uint8_t subtype, std::uint16_t parent_id, const std::string& record)
{
    std::string payload = kRequestPrefix;
    payload.push_back(static_cast<char>(subtype));
    payload += std::string("\x00\x00\x00\x01", 4);
    AppendUint16(payload, parent_id);
    payload += IntToBytes(static_cast<std::uint32_t>(record.size()));
    payload += record;
    return payload;
}

char16_t AsciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Simple case folding for the scripts the phones' menus are written in: Latin (ASCII,
// Latin-1, Latin Extended-A), Greek and Cyrillic. Other characters compare as they are.
char16_t FoldCase(char16_t c)
{
    const auto shifted = [c](int by) { return static_cast<char16_t>(c + by); };
    if (c < 0x80)
        return AsciiLower(c);
    // Latin-1 capitals 0xC0 to 0xDE, except the multiplication sign 0xD7, sit 32 below their small
    // letters: 0xC9 folds to 0xE9.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return shifted(32);
    if (c == 0x178)
        return 0xFF;
    const bool even = c % 2 == 0;
    // In these ranges capitals are even and their small letters follow them: 0x100 folds to 0x101,
    // and 0x101 stays as it is.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return even ? shifted(1) : c;
    // Here capitals are odd: 0x139 folds to 0x13A.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return even ? c : shifted(1);
    // Greek and basic Cyrillic capitals sit 32 below their small letters, so 0x391 folds to 0x3B1;
    // 0x3A2 holds no letter and is left out.
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return shifted(32);
    if (c == 0x386)
        return 0x3AC;
    // Accented Greek capitals fold by their own offsets: 0x388 + 37 gives 0x3AD, and 0x38E + 63
    // gives 0x3CD.
    if (c >= 0x388 && c <= 0x38A)
        return shifted(37);
    if (c == 0x38C)
        return 0x3CC;
    if (c == 0x38E || c == 0x38F)
        return shifted(63);
    // These Cyrillic capitals fold 80 higher: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F)
        return shifted(80);
    return c;
}

} // namespace

GalleryFileType FileTypeOfName(std::u16string_view name)
{
    struct Entry {
        std::u16string_view extension;
        GalleryFileType type;
    };
    static constexpr std::array<Entry, 12> kTypes{{
        {u"jpg", {0x02, 0x01}}, {u"jpeg", {0x02, 0x01}}, {u"bmp", {0x02, 0x02}}, {u"png", {0x02, 0x03}},
        {u"gif", {0x02, 0x05}}, {u"wbmp", {0x02, 0x09}}, {u"amr", {0x04, 0x01}}, {u"mid", {0x04, 0x05}},
        {u"midi", {0x04, 0x05}}, {u"nrt", {0x04, 0x06}}, {u"3gp", {0x08, 0x05}}, {u"jar", {0x10, 0x01}},
    }};
    constexpr GalleryFileType kOtherFile{0x01, 0x05};
    // Only the text after the last dot decides, and only ASCII letters are lowered. "Photo.JPG"
    // gives "jpg" and type {0x02, 0x01}, while "a.tar.gz" gives "gz" and kOtherFile. A name ending
    // in a dot, or with no dot, also gets kOtherFile.
    const auto dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return kOtherFile;
    std::u16string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), AsciiLower);
    for (const Entry& entry : kTypes)
        if (entry.extension == extension)
            return entry.type;
    return kOtherFile;
}

std::optional<std::uint16_t> ObjectIdOf(std::uint32_t code)
{
    // 0x0001002A gives id 0x2A; 0x0002002A has a different high half and gives nothing.
    if ((code >> 16) != 0x0001)
        return std::nullopt;
    return static_cast<std::uint16_t>(code & 0xFFFF);
}

std::string ReadObjectRequest(std::uint32_t code)
{
    return ObjectRequest(0x14, code);
}

std::string GetFileRequest(std::uint32_t code, std::uint32_t offset, std::uint32_t length)
{
    return ObjectRequest(0x0E, code) + IntToBytes(offset) + IntToBytes(length);
}

std::string DeleteObjectRequest(std::uint32_t code)
{
    return ObjectRequest(0x1E, code);
}

std::string FreeMemoryRequest()
{
    return kRequestPrefix + std::string("\x22\x01", 2);
}

std::string ObjectRecord(std::u16string_view name, const platform::DateTimeParts& date, std::uint32_t size,
                         GalleryFileType type, std::uint16_t parent_id)
{
    std::string bytes(kObjectRecordSize, '\0');
    // Longer names are cut to kMaxGalleryNameLength units, so at most 198 bytes are written and
    // bytes 198 and 199 stay zero, ending the name before the date at 200.
    const std::size_t units = std::min(name.size(), kMaxGalleryNameLength);
    for (std::size_t i = 0; i < units; ++i) {
        bytes[record::kName + 2 * i] = static_cast<char>(name[i] >> 8);
        bytes[record::kName + 2 * i + 1] = static_cast<char>(name[i] & 0xFF);
    }
    const auto byte = [](int value) { return static_cast<char>(value & 0xFF); };
    const char date_bytes[] = {byte(date.year >> 8), byte(date.year), byte(date.month), byte(date.day),
                               byte(date.hour),      byte(date.minute), byte(date.second)};
    bytes.replace(record::kDate, sizeof date_bytes, date_bytes, sizeof date_bytes);
    bytes.replace(record::kSize, 4, IntToBytes(size));
    bytes[record::kTypeMajor] = static_cast<char>(type.major);
    bytes[record::kTypeMinor] = static_cast<char>(type.minor);
    bytes[record::kInUse] = 0x01;
    bytes[record::kParentId] = byte(parent_id >> 8);
    bytes[record::kParentId + 1] = byte(parent_id);
    return bytes;
}

std::string CreateFolderRequest(std::uint16_t parent_id, std::u16string_view name, const platform::DateTimeParts& date)
{
    return CreateRequest(0x04, parent_id, ObjectRecord(name, date, 0, kFolderFileType, parent_id));
}

std::string CreateFileRequest(std::uint16_t parent_id, std::u16string_view name, std::uint32_t size,
                              const platform::DateTimeParts& date)
{
    return CreateRequest(0x02, parent_id, ObjectRecord(name, date, size, FileTypeOfName(name), parent_id));
}

std::string SetFileRequest(std::uint16_t file_id, std::string_view block)
{
    std::string payload = kRequestPrefix + std::string("\x40\x00\x00\x00\x01", 5);
    AppendUint16(payload, file_id);
    payload += IntToBytes(static_cast<std::uint32_t>(block.size()));
    payload += block;
    return payload;
}

std::optional<GalleryObjectInfo> ParseObjectReply(std::string_view reply)
{
    // Reply offsets are the record's plus 16: the name at 16, the date at 16 + 200 and the size at
    // 16 + 208. A reply under 228 bytes cannot hold the size.
    constexpr std::size_t kNameAt = 16, kDateAt = 216, kSizeAt = 224, kChildrenAt = 256;
    if (reply.size() < kSizeAt + 4)
        return std::nullopt;
    GalleryObjectInfo info;
    // The name field ends where the date begins, so a name without its zero unit
    // cannot run into the date.
    info.name = DecodeUtf16BE(reply.substr(kNameAt, kDateAt - kNameAt));
    platform::DateTimeParts date;
    date.year = ByteAt(reply, kDateAt) << 8 | ByteAt(reply, kDateAt + 1);
    date.month = ByteAt(reply, kDateAt + 2);
    date.day = ByteAt(reply, kDateAt + 3);
    date.hour = ByteAt(reply, kDateAt + 4);
    date.minute = ByteAt(reply, kDateAt + 5);
    date.second = ByteAt(reply, kDateAt + 6);
    info.date = platform::TryEncodeDateTime(date);
    info.size = BytesToInt(reply.substr(kSizeAt, 4));
    // Only a zero size marks a folder, whose child codes follow from 256 in four-byte steps; a
    // tail of fewer than four bytes is left out.
    if (info.size == 0)
        for (std::size_t at = kChildrenAt; at + 4 <= reply.size(); at += 4)
            info.children.push_back(BytesToInt(reply.substr(at, 4)));
    return info;
}

std::optional<std::string_view> FileBlockOfReply(std::string_view reply)
{
    if (reply.size() < 16)
        return std::nullopt;
    return reply.substr(16);
}

std::optional<std::uint32_t> FreeMemoryOfReply(std::string_view reply)
{
    if (reply.size() < 16)
        return std::nullopt;
    // The free memory is read from the three bytes at offsets 13 to 15.
    return BytesToInt(reply.substr(13, 3));
}

std::optional<std::uint16_t> NewObjectIdOfReply(std::string_view reply)
{
    if (reply.size() < 16)
        return std::nullopt;
    // The new id is the two bytes at 14 and 15, high byte first; a 0 is passed on for the caller
    // to judge.
    return static_cast<std::uint16_t>(ByteAt(reply, 14) << 8 | ByteAt(reply, 15));
}

std::optional<std::string> GalleryNameProblem(std::u16string_view name)
{
    if (name.empty())
        return "the name is empty";
    if (name.size() > kMaxGalleryNameLength)
        return "the name has " + std::to_string(name.size()) + " characters; the phone takes at most " +
               std::to_string(kMaxGalleryNameLength);
    // A zero unit inside the name would look like the zero padding that follows the name in the
    // record.
    if (name.find(u'\0') != std::u16string_view::npos)
        return "the name holds a zero character";
    return std::nullopt;
}

bool SameGalleryName(std::u16string_view a, std::u16string_view b)
{
    // Names of different lengths never match, since the four-iterator std::equal also compares
    // lengths; names of equal length are compared unit by unit after folding.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

} // namespace vistafold
