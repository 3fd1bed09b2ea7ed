/*
 * Keeps chunks of file contents in memory, evicting the one used longest ago when a byte budget is
 * exceeded. chunks_ maps each (version, index) key to its bytes and to its node in uses_, a
 * recency list. Find, Store and Erase keep three things in step: the map, the list and
 * held_bytes_.
 */
#include "tools/mount/BlockCache.h"

namespace vistafold::mount {

BlockCache::BlockCache(std::size_t capacity_bytes) : capacity_bytes_(capacity_bytes) {}

const std::string* BlockCache::Find(const FileVersion& file, std::uint32_t index)
{
    const auto found = chunks_.find(Key{file, index});
    if (found == chunks_.end())
        return nullptr;
    // splice moves the list node to the front without invalidating the iterator stored in the
    // chunk.
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return &found->second.bytes;
}

void BlockCache::Store(const FileVersion& file, std::uint32_t index, std::string bytes)
{
    // A chunk larger than the whole capacity is never held.
    if (bytes.size() > capacity_bytes_)
        return;
    const Key key{file, index};
    // A chunk stored again under the same key is first removed: map emplace would otherwise keep
    // the old one, and the byte count would drift.
    if (const auto old = chunks_.find(key); old != chunks_.end())
        Erase(old);
    // Evicts from the back of uses_, the least recently used chunk, until the new bytes fit.
    while (held_bytes_ + bytes.size() > capacity_bytes_ && !uses_.empty())
        Erase(chunks_.find(uses_.back()));
    held_bytes_ += bytes.size();
    uses_.push_front(key);
    chunks_.emplace(key, Chunk{std::move(bytes), uses_.begin()});
}

void BlockCache::ForgetObject(std::uint32_t code)
{
    // The smallest size and a very low date make lower_bound land on the first key with this code;
    // the loop then walks every key sharing it.
    auto chunk = chunks_.lower_bound(Key{FileVersion{code, 0, -1e300}, 0});
    while (chunk != chunks_.end() && std::get<0>(chunk->first).code == code) {
        const auto next = std::next(chunk);
        Erase(chunk);
        chunk = next;
    }
}

void BlockCache::Clear()
{
    chunks_.clear();
    uses_.clear();
    held_bytes_ = 0;
}

void BlockCache::Erase(std::map<Key, Chunk>::iterator chunk)
{
    held_bytes_ -= chunk->second.bytes.size();
    uses_.erase(chunk->second.use);
    chunks_.erase(chunk);
}

} // namespace vistafold::mount
