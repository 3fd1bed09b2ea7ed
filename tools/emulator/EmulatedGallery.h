#pragma once
#include "platform/DateTime.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold::emulator {

// The gallery as a phone keeps it: a tree of folders and files under the root folder
// (code 0x00010002). An object's code is 0x00010000 plus its 16-bit id; ids are handed
// out in tree order when the gallery is built, so the same tree always gets the same codes.
// Every operation that a phone can refuse reports the refusal (false, 0, nothing) and
// leaves the gallery as it was.
class EmulatedGallery {
public:
    static constexpr std::uint32_t kRootCode = 0x00010002;
    static constexpr std::uint16_t kRootId = 2;
    static constexpr std::size_t kLongestName = 99;

    struct ObjectInfo {
        std::u16string name;
        platform::DateTimeParts date;
        std::uint32_t size = 0;
        bool folder = false;
        std::uint16_t parent = 0;
        std::vector<std::uint32_t> children;
    };

    // The built-in sample, held in memory and always writable.
    static std::unique_ptr<EmulatedGallery> Sample(std::uint32_t free_memory);
    // The tree under a directory of the host; throws std::runtime_error when it cannot be
    // read. Without `writable` every change is refused. Changes go to the directory; a file
    // appears there only once its upload is closed.
    static std::unique_ptr<EmulatedGallery> FromDirectory(const std::filesystem::path& directory, bool writable,
                                                          std::uint32_t free_memory);

    std::optional<ObjectInfo> Read(std::uint32_t code) const;
    // Up to `length` bytes of a file from `offset`; nothing for a folder, an unknown code
    // or an offset beyond the end.
    std::optional<std::string> ReadData(std::uint32_t code, std::uint32_t offset, std::uint32_t length) const;
    // Deletes a file or an empty folder; the root stays.
    bool Remove(std::uint32_t code);
    std::uint32_t FreeMemory() const { return free_memory_; }
    void SetFreeMemory(std::uint32_t bytes) { free_memory_ = bytes; }

    // The new object's id, or 0 when the phone refuses (unknown parent, bad or taken name,
    // not enough memory for the announced size, read-only gallery).
    std::uint16_t CreateFolder(std::uint16_t parent, const std::u16string& name, const platform::DateTimeParts& date);
    std::uint16_t CreateFile(std::uint16_t parent, const std::u16string& name, std::uint32_t size,
                             const platform::DateTimeParts& date);
    // Data for a file whose upload is open; refused beyond the announced size or the free memory.
    bool AppendData(std::uint16_t id, std::string_view data);
    // Ends an upload: the file keeps the bytes it got.
    bool CloseFile(std::uint16_t id);

    // Puts an object into a folder as it is, its name unchecked: names that the create
    // requests refuse ('/', ".", "..", a name twice in a folder) but that the phone's own
    // menus or another program may have made. Galleries held in memory only (the sample):
    // the new object's code, or 0.
    std::uint32_t Place(std::uint32_t folder_code, const std::u16string& name, bool folder, std::string contents);

    // Looked up by names from the root: "/Graphics/logo.bmp"; "/" is the root.
    std::optional<std::string> FileContents(std::u16string_view path) const;
    std::optional<std::uint32_t> CodeOf(std::u16string_view path) const;

    ~EmulatedGallery();

private:
    struct Object {
        std::u16string name;
        platform::DateTimeParts date;
        bool folder = false;
        std::uint16_t parent = 0;
        std::vector<std::uint16_t> children;
        std::string data;                 // contents held in memory
        std::filesystem::path host_file;  // or: contents read from this file of the host
        std::uint32_t host_size = 0;
        bool uploading = false;
        std::uint32_t announced_size = 0;
    };

    EmulatedGallery(std::uint32_t free_memory, bool writable);
    std::uint16_t AddObject(std::uint16_t parent, Object object);
    const Object* Find(std::uint32_t code) const;
    Object* Find(std::uint32_t code);
    std::uint16_t FindPath(std::u16string_view path) const;
    bool NameUsable(std::uint16_t parent, const std::u16string& name) const;
    std::uint32_t SizeOf(const Object& object) const;
    // An object's name as a host file name (UTF-8 on Linux, UTF-16 on Windows).
    static std::filesystem::path HostName(std::u16string_view name);
    std::filesystem::path HostPath(std::uint16_t id) const;
    std::uint16_t NextId() const;
    void LoadDirectory(const std::filesystem::path& directory, std::uint16_t parent);

    std::map<std::uint16_t, Object> objects_;
    std::uint32_t free_memory_;
    bool writable_;
    std::filesystem::path root_directory_;  // empty: all in memory
};

// UTF-8 of the host's file names and UTF-16 of the phone's; invalid sequences give nothing.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

} // namespace vistafold::emulator
