#pragma once
#include "platform/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <tuple>

namespace vistafold::mount {

// One state of a file on the phone: a file that changed there (another size or date) is
// another version, and what was read of the old one is not taken for it.
struct FileVersion {
    std::uint32_t code = 0;
    std::uint32_t size = 0;
    platform::DateTime date = 0;
    auto operator<=>(const FileVersion&) const = default;
};

// Parts of files read from the phone, in chunks of kChunkSize bytes from the start of the
// file (the last one shorter), so that a program that reads a file in small pieces, or
// reads a part again, does not send the phone a request for each piece. Holds at most
// `capacity_bytes`; the chunk used longest ago goes first.
class BlockCache {
public:
    static constexpr std::uint32_t kChunkSize = 4096;

    explicit BlockCache(std::size_t capacity_bytes);

    // The chunk, or nullptr; a chunk found is the one used last.
    const std::string* Find(const FileVersion& file, std::uint32_t index);
    void Store(const FileVersion& file, std::uint32_t index, std::string bytes);
    // Every chunk of the object, of whatever version.
    void ForgetObject(std::uint32_t code);
    void Clear();
    std::size_t HeldBytes() const { return held_bytes_; }

private:
    using Key = std::tuple<FileVersion, std::uint32_t>;
    struct Chunk {
        std::string bytes;
        std::list<Key>::iterator use;  // its place in the order of use
    };
    void Erase(std::map<Key, Chunk>::iterator chunk);

    std::size_t capacity_bytes_;
    std::size_t held_bytes_ = 0;
    std::map<Key, Chunk> chunks_;  // by code first, so that an object's chunks lie together
    std::list<Key> uses_;          // most recently used first
};

} // namespace vistafold::mount
