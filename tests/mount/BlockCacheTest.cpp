/*
 * Tests BlockCache's byte budget and its least-recently-used eviction, in which Find counts as a
 * use. Entries are keyed by a three-field FileVersion plus a chunk index, and a difference in any
 * field misses. ForgetObject must drop every version sharing the first field and nothing else.
 */
#include "tools/mount/BlockCache.h"

#include <gtest/gtest.h>

namespace vistafold::mount {
namespace {

TEST(BlockCache, HoldsAtMostItsCapacityAndDropsTheChunkUsedLongestAgo)
{
    // Three 10-byte chunks fill the 30-byte capacity exactly.
    BlockCache cache(3 * 10);
    const FileVersion file{0x10005, 100, 37000.5};
    for (std::uint32_t index = 0; index < 3; ++index)
        cache.Store(file, index, std::string(10, static_cast<char>('a' + index)));
    ASSERT_NE(cache.Find(file, 0), nullptr);  // chunk 0 is now the one used last
    // A fourth chunk makes 40 bytes, so one chunk must go. Chunk 1 has gone unused longest,
    // because Find touched chunk 0 after chunk 2 was stored.
    cache.Store(file, 3, std::string(10, 'd'));
    EXPECT_EQ(cache.HeldBytes(), 30u);
    EXPECT_EQ(cache.Find(file, 1), nullptr) << "the chunk used longest ago goes first";
    ASSERT_NE(cache.Find(file, 0), nullptr);
    EXPECT_EQ(*cache.Find(file, 0), std::string(10, 'a'));
    EXPECT_NE(cache.Find(file, 2), nullptr);
    EXPECT_NE(cache.Find(file, 3), nullptr);
}

TEST(BlockCache, AChangedFileIsAnotherVersion)
{
    BlockCache cache(1000);
    const FileVersion before{0x10005, 100, 37000.5};
    cache.Store(before, 0, "old");
    // Only the second field differs here, and only the third on the next line.
    EXPECT_EQ(cache.Find(FileVersion{0x10005, 101, 37000.5}, 0), nullptr);
    EXPECT_EQ(cache.Find(FileVersion{0x10005, 100, 37001.0}, 0), nullptr);
    ASSERT_NE(cache.Find(before, 0), nullptr);
}

TEST(BlockCache, ForgetsEveryVersionOfADeletedObjectOnly)
{
    BlockCache cache(1000);
    cache.Store(FileVersion{0x10005, 100, 1}, 0, "a");
    cache.Store(FileVersion{0x10005, 200, 2}, 1, "b");
    cache.Store(FileVersion{0x10006, 100, 1}, 0, "c");
    cache.Store(FileVersion{0x10004, 100, 1}, 0, "d");
    cache.ForgetObject(0x10005);
    EXPECT_EQ(cache.Find(FileVersion{0x10005, 100, 1}, 0), nullptr);
    EXPECT_EQ(cache.Find(FileVersion{0x10005, 200, 2}, 1), nullptr);
    EXPECT_NE(cache.Find(FileVersion{0x10006, 100, 1}, 0), nullptr);
    EXPECT_NE(cache.Find(FileVersion{0x10004, 100, 1}, 0), nullptr);
    // Only the two one-byte chunks of the neighbouring objects remain.
    EXPECT_EQ(cache.HeldBytes(), 2u);
}

} // namespace
} // namespace vistafold::mount
