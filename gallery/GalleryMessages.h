#pragma once
#include "platform/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold {

// Payloads of the gallery requests (message type 0x6D) and readers of their replies.
// Every number on the wire is big-endian. Replies are addressed by frame offsets:
// six header bytes, then the payload from offset 6.

constexpr std::uint8_t kGalleryMessageType = 0x6D;

// The byte at `offset` as a number; the caller has made sure the offset is inside.
inline std::uint8_t ByteAt(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}
// A name fills at most 200 bytes of an object record, its closing zero unit included.
constexpr std::size_t kMaxGalleryNameLength = 99;
constexpr std::size_t kObjectRecordSize = 232;
constexpr std::size_t kUploadBlockSize = 1000;
// The phone counts its free gallery memory in 24 bits ("GET_MEM"): no file of its gallery
// is larger, whatever size a reply claims.
constexpr std::uint32_t kLargestGalleryFile = 0xFFFFFF;

struct GalleryFileType {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    bool operator==(const GalleryFileType&) const = default;
};
constexpr GalleryFileType kFolderFileType{0x00, 0x02};
// The phone files an upload under a type it derives from nothing but the extension.
GalleryFileType FileTypeOfName(std::u16string_view name);

// Object codes are 00 01 followed by a 16-bit id; creation and upload requests carry
// only the id. Nothing when the code has another form and so cannot be sent as an id.
std::optional<std::uint16_t> ObjectIdOf(std::uint32_t code);
constexpr std::uint32_t CodeOfObjectId(std::uint16_t id) { return 0x00010000u + id; }

std::string ReadObjectRequest(std::uint32_t code);                                       // "READ_FLD"
std::string GetFileRequest(std::uint32_t code, std::uint32_t offset, std::uint32_t length);  // "GET_FILE"
std::string DeleteObjectRequest(std::uint32_t code);                                     // "DEL_FILE"
std::string FreeMemoryRequest();                                                         // "GET_MEM"

// The 232-byte record that describes a new folder or file. `date` may be all zeros.
// The name must have passed GalleryNameProblem.
std::string ObjectRecord(std::u16string_view name, const platform::DateTimeParts& date, std::uint32_t size,
                         GalleryFileType type, std::uint16_t parent_id);
std::string CreateFolderRequest(std::uint16_t parent_id, std::u16string_view name,
                                const platform::DateTimeParts& date);  // "CREATE_FOLDER"
std::string CreateFileRequest(std::uint16_t parent_id, std::u16string_view name, std::uint32_t size,
                              const platform::DateTimeParts& date);  // "CREATE_FILE"
// One block of an upload; an empty block closes the file.
std::string SetFileRequest(std::uint16_t file_id, std::string_view block);  // "SET_FILE"

// What a "READ_FLD" reply says about one object.
struct GalleryObjectInfo {
    std::u16string name;
    std::optional<platform::DateTime> date;  // nothing when the phone's date does not exist
    std::uint32_t size = 0;                  // 0 for a folder
    std::vector<std::uint32_t> children;     // folders only
};
// Nothing when the reply is too short for the fields read.
std::optional<GalleryObjectInfo> ParseObjectReply(std::string_view reply);
// The data of a "GET_FILE" reply (everything from offset 16).
std::optional<std::string_view> FileBlockOfReply(std::string_view reply);
std::optional<std::uint32_t> FreeMemoryOfReply(std::string_view reply);
// The id of a new folder or file; 0 means the phone did not create it.
std::optional<std::uint16_t> NewObjectIdOfReply(std::string_view reply);

// Why the phone cannot take this name for a new object, or nothing when it can.
std::optional<std::string> GalleryNameProblem(std::u16string_view name);
// Names as the phone compares them: without regard to letter case.
bool SameGalleryName(std::u16string_view a, std::u16string_view b);

} // namespace vistafold
