// What the phone answers, by model family and for the gallery, read at the offsets the
// computer's side reads (six header bytes in front of the payload).
#include "tests/TemporaryDirectory.h"
#include "tests/emulator/GalleryRequests.h"
#include "tests/emulator/TestCable.h"
#include "tools/emulator/EmulatedGallery.h"
#include "tools/emulator/EmulatedPhone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vistafold::emulator {
namespace {

using namespace testing;

// Sends one message straight to the phone, with no cable in between, and rebuilds the reply so
// that it can be read at the same offsets the computer's side uses.
struct Exchange {
    EmulatedPhone& phone;
    EmulatorOptions options;

    // The reply as a frame without its trailer, or empty when the phone stays silent.
    std::string operator()(std::uint8_t type, const std::string& payload)
    {
        // Only the options passed here are used for this message, so each call can answer as a
        // different product or at a different clock.
        const auto replies = phone.Handle(type, payload, options);
        if (replies.empty())
            return {};
        // A request that gets more than one reply fails here, and only the first reply is
        // returned.
        EXPECT_EQ(replies.size(), 1u);
        // The length field is always written as two zero bytes. Offsets therefore count only the
        // six header bytes, so payload byte p sits at p + 6.
        return Hex({0x1E, 0x10, 0x00, replies[0].type, 0x00, 0x00}) + replies[0].payload;
    }
};

// Describes one request and where in the rebuilt frame its expected bytes must appear.
struct IdentityCase {
    const char* product;
    std::uint8_t type;
    std::string payload;
    std::uint8_t reply_type;  // 0: no reply
    // Counts from the start of the frame, header included.
    std::size_t offset;
    std::string expected;  // bytes at offset
};

// The same request can be answered by one family and ignored by another. For example, 0x40 with 00
// 01 66 returns the IMEI for NHM-5, but NSE-5 and NHL-4U stay silent.
TEST(EmulatorPhone, AnswersEachFamilyAsItsTablesSay)
{
    auto gallery = EmulatedGallery::Sample(1000);
    EmulatedPhone phone(*gallery);
    const std::string imei = "351234567890123";
    // Holds a two-byte big-endian year, then one byte each for month, day, hour, minute and
    // second. It must agree with the clock set in the loop below.
    const std::string date = Hex({0x07, 0xD2, 0x0C, 0x1F, 0x17, 0x3B, 0x3A});  // 2002-12-31 23:59:58
    const IdentityCase cases[] = {
        {"NHM-5", 0x40, Hex({0, 1, 0x64, 1}), 0x40, 8, Hex({0x64})},
        {"NHM-5", 0x40, Hex({0, 1, 0x66}), 0x40, 9, "\x01" + imei},
        {"NHM-5", 0x04, Hex({0, 1, 0, 1}), 0x04, 9, Hex({0x02, 0x01, 2, 1, 1, 3})},  // signal 2/4, battery 3/4
        {"NHM-5", 0x11, Hex({0, 1, 0, 0x62}), 0x11, 14, date},
        {"NHM-5", 0x1B, Hex({0, 1, 0, 0, 0x41}), 0, 0, ""},
        {"NSE-5", 0x1B, Hex({0, 1, 0, 1}), 0x1B, 9, "\x02" + imei},
        {"NSE-5", 0x17, Hex({0, 1, 0, 2}), 0x17, 9, Hex({0x03, 0x01, 75})},
        {"NSE-5", 0x0A, Hex({0, 1, 0, 0x81}), 0x0A, 9, Hex({0x82, 50})},
        {"NSE-5", 0x19, Hex({0, 1, 0, 0x62}), 0x19, 14, date},
        {"NSE-5", 0x40, Hex({0, 1, 0x66}), 0, 0, ""},
        {"NHL-4U", 0x1B, Hex({0, 1, 0, 0, 0x41}), 0x1B, 16, imei},
        {"NHL-4U", 0x17, Hex({0, 1, 0, 0x0A, 2, 0}), 0x17, 15, Hex({5})},  // 75 % on a 0-7 scale
        {"NHM-7", 0x17, Hex({0, 1, 0, 0x0A, 2, 0}), 0x17, 15, Hex({3})},   // the 83xx count in quarters
        {"NHL-4U", 0x19, Hex({0, 1, 0, 0x0A, 0, 0}), 0x19, 16, date},
        {"NHL-4U", 0x19, Hex({0, 1, 0, 0x62}), 0, 0, ""},
        {"NHL-4U", 0x40, Hex({0, 1, 0x66}), 0, 0, ""},
        {"NPM-2", 0x1B, Hex({0, 1, 0, 0, 0x44}), 0x1B, 9, Hex({0x01})},
        {"NPM-2", 0x1B, Hex({0, 1, 0, 0, 0x44}), 0x1B, 12, Hex({0x44})},
        {"NPM-2", 0x1B, Hex({0, 1, 0, 0, 0x44}), 0x1B, 16, imei.substr(0, 11)},
        {"NPM-2", 0x1B, Hex({0, 1, 0, 0, 0x41}), 0, 0, ""},
        {"NPE-4", 0x1B, Hex({0, 1, 0, 0, 0x41}), 0x1B, 16, imei},
        {"NPW-1", 0x1B, Hex({0, 1, 0, 0, 0x44}), 0x1B, 16, imei.substr(0, 11)},
        {"NPW-1", 0x1B, Hex({0, 1, 0, 1}), 0x1B, 10, imei},
        {"XYZ-1", 0x1B, Hex({0, 1, 0, 0, 0x41}), 0, 0, ""},
        {"XYZ-1", 0xD1, SysGet(), 0xD2, 10, "V 5.11\n14-08-03\nXYZ-1\n"},
    };
    for (const auto& c : cases) {
        // The type number appears in decimal in the trace.
        SCOPED_TRACE(std::string(c.product) + " type " + std::to_string(c.type));
        // The same phone serves every case; only the options start fresh.
        Exchange exchange{phone, {}};
        exchange.options.product_code = c.product;
        exchange.options.clock = platform::DateTimeParts{2002, 12, 31, 23, 59, 58, 0};
        const std::string reply = exchange(c.type, c.payload);
        if (c.reply_type == 0) {
            // An empty string here means Handle returned no reply at all.
            EXPECT_EQ(reply, "") << "a request of another family gets no reply";
            continue;
        }
        // An ASSERT ends the whole test, not just this case, so the later cases are not run.
        ASSERT_FALSE(reply.empty());
        // Byte 3 is the reply type that Exchange copied into the header.
        EXPECT_EQ(U8(reply, 3), c.reply_type);
        // Makes sure substr yields the full expected length. For example, the NHM-5 date case
        // needs 14 + 7 = 21 bytes.
        ASSERT_GE(reply.size(), c.offset + c.expected.size());
        EXPECT_EQ(reply.substr(c.offset, c.expected.size()), c.expected);
    }
}

// The digit after the dash matters as well as the letters: NHM-5 falls in family 2 but NHM-4 in
// family 4. An unknown code gives -1.
TEST(EmulatorPhone, FamiliesFollowTheModelNumber)
{
    EXPECT_EQ(ModelFamilyOf("NSE-8"), 1);
    EXPECT_EQ(ModelFamilyOf("NHM-5"), 2);
    EXPECT_EQ(ModelFamilyOf("NSM-4"), 2);
    EXPECT_EQ(ModelFamilyOf("NPW-1"), 3);
    EXPECT_EQ(ModelFamilyOf("NHM-4"), 4);
    EXPECT_EQ(ModelFamilyOf("NHL-4U"), 4);
    EXPECT_EQ(ModelFamilyOf("XYZ-1"), -1);
}

// Byte 10 is payload byte 4, the status, where 0x01 means success. The size check keeps U8's
// bounds-checked access from throwing, so a silent phone simply counts as a failure.
bool Succeeded(const std::string& reply)
{
    return reply.size() > 10 && U8(reply, 10) == 0x01;
}

std::uint32_t FreeMemory(Exchange& exchange)
{
    const std::string reply = exchange(0x6D, Hex({0x00, 0x01, 0x00, 0x22, 0x01}));
    // Builds a 24-bit big-endian count from bytes 13 to 15. The shifts bind tighter than the ors,
    // so 5000 arrives as 00 13 88.
    return U8(reply, 13) << 16 | U8(reply, 14) << 8 | U8(reply, 15);
}

// Fetches the file in 100-byte blocks at offsets 0, 100, 200 and so on. A 250-byte file takes
// three requests, the last still asking for 100 bytes. A caller comparing the result with the file
// therefore also checks that the phone cuts the last block at the file's end.
std::string Download(Exchange& exchange, std::uint32_t code, std::uint32_t size)
{
    std::string data;
    for (std::uint32_t offset = 0; offset < size; offset += 100) {
        const std::string reply = exchange(0x6D, GalleryRequest(0x0E, Code(code) + Code(offset) + Code(100)));
        EXPECT_TRUE(Succeeded(reply));
        // The data follows 16 bytes of header and status. A reply shorter than 16 bytes makes
        // substr throw, which fails the test.
        data += reply.substr(16);
    }
    return data;
}

TEST(EmulatorPhone, ServesTheSampleGallery)
{
    auto gallery = EmulatedGallery::Sample(5000);
    EmulatedPhone phone(*gallery);
    Exchange exchange{phone, {}};

    const std::uint32_t sunset = *gallery->CodeOf(u"/Graphics/Sunset.bmp");
    const std::string read = exchange(0x6D, GalleryRequest(0x14, Code(sunset)));
    ASSERT_TRUE(Succeeded(read));
    // Byte 9 names the kind of reply; a read (0x14) is answered with 0x15.
    EXPECT_EQ(U8(read, 9), 0x15);
    // The file size is 24-bit big-endian at bytes 225 to 227, read the same way FreeMemory reads
    // its count.
    const std::uint32_t size = U8(read, 225) << 16 | U8(read, 226) << 8 | U8(read, 227);
    // The modification date uses the same layout as the identity test's date, at bytes 216 to 222.
    EXPECT_EQ(read.substr(216, 7), Hex({0x07, 0xD3, 9, 2, 20, 41, 7}));
    const auto contents = gallery->FileContents(u"/Graphics/Sunset.bmp");
    ASSERT_TRUE(contents);
    // "BM" is the bitmap signature, so the sample holds real bitmap data, not placeholders.
    EXPECT_EQ(contents->substr(0, 2), "BM");
    EXPECT_EQ(size, contents->size());
    EXPECT_EQ(Download(exchange, sunset, size), *contents);
    // A path with a non-ASCII letter is found by its UTF-16 name.
    EXPECT_TRUE(gallery->CodeOf(u"/Photos/Z\u00FCrich 2003/Lake.bmp"));
    const std::string empty_folder = exchange(0x6D, GalleryRequest(0x14, Code(*gallery->CodeOf(u"/Received files"))));
    // Children would follow at offset 256, so a childless folder's reply stops there.
    EXPECT_EQ(empty_folder.size(), 256u) << "a folder without children ends at offset 256";
    // Reading and downloading use no memory: the count is still the 5000 given to Sample.
    EXPECT_EQ(FreeMemory(exchange), 5000u);
}

TEST(EmulatorPhone, RefusesWhatAPhoneRefuses)
{
    auto gallery = EmulatedGallery::Sample(3000);
    EmulatedPhone phone(*gallery);
    Exchange exchange{phone, {}};
    const std::uint32_t root = EmulatedGallery::kRootCode;
    const std::uint32_t graphics = *gallery->CodeOf(u"/Graphics");
    const std::uint32_t logo = *gallery->CodeOf(u"/Graphics/logo.bmp");

    struct Refusal {
        const char* what;
        std::string request;
    };
    // Every entry must still be answered, with status 0x00. Name clashes are matched regardless of
    // case: "GRAPHICS" collides with /Graphics and "Logo.BMP" with logo.bmp. At 3001 bytes, the
    // large file is one byte over the 3000 free.
    const Refusal refusals[] = {
        {"read an unknown code", GalleryRequest(0x14, Code(0x00017777))},
        {"read a code of another kind", GalleryRequest(0x14, Code(0x00020002))},
        {"fetch from an unknown code", GalleryRequest(0x0E, Code(0x00017777) + Code(0) + Code(10))},
        {"fetch from a folder", GalleryRequest(0x0E, Code(graphics) + Code(0) + Code(10))},
        {"fetch beyond the end", GalleryRequest(0x0E, Code(logo) + Code(5000) + Code(10))},
        {"delete an unknown code", GalleryRequest(0x1E, Code(0x00017777))},
        {"delete a folder with files", GalleryRequest(0x1E, Code(graphics))},
        {"delete the root", GalleryRequest(0x1E, Code(root))},
        {"new folder with a taken name", Create(true, root, u"GRAPHICS")},
        {"new file with a taken name", Create(false, graphics, u"Logo.BMP", 10)},
        {"new folder in an unknown folder", Create(true, 0x00017777, u"x")},
        {"new folder in a file", Create(true, logo, u"x")},
        {"new folder without a name", Create(true, root, u"")},
        {"new file larger than the free memory", Create(false, root, u"big.bin", 3001)},
        {"data for an unknown file", SetFile(0x00017777, "abc")},
        {"data for a finished file", SetFile(logo, "abc")},
        {"a truncated request", GalleryRequest(0x14, Hex({0x00, 0x01}))},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const std::string reply = exchange(0x6D, refusal.request);
        // A refusal still gets a reply, unlike an unknown request type.
        ASSERT_GT(reply.size(), 10u);
        EXPECT_EQ(U8(reply, 10), 0x00);
        // Creation replies are 0x03 for a file and 0x05 for a folder, as the upload test shows.
        if (U8(reply, 9) == 0x03 || U8(reply, 9) == 0x05) {
            EXPECT_EQ(NewCode(reply), 0x00010000u) << "a refused creation gives the id 0";
        }
    }
    // The refused deletions left the file in place.
    EXPECT_TRUE(gallery->FileContents(u"/Graphics/logo.bmp"));
    // No refusal reserved or used any memory.
    EXPECT_EQ(FreeMemory(exchange), 3000u);
    // An unknown request type gets silence, where a refused known request gets a reply with status
    // 0.
    EXPECT_EQ(exchange(0x6D, GalleryRequest(0x77, "")), "") << "an unknown request gets no reply";
}

TEST(EmulatorPhone, UploadsAndDeletesAsAPhoneDoes)
{
    auto gallery = EmulatedGallery::Sample(2500);
    EmulatedPhone phone(*gallery);
    Exchange exchange{phone, {}};

    const std::string folder = exchange(0x6D, Create(true, EmulatedGallery::kRootCode, u"Neu"));
    ASSERT_TRUE(Succeeded(folder));
    EXPECT_EQ(U8(folder, 9), 0x05);
    const std::uint32_t folder_code = NewCode(folder);
    EXPECT_EQ(gallery->CodeOf(u"/Neu"), folder_code);

    // Announced 2000 bytes, given 1500 in two blocks: the file keeps what it got.
    const std::string file = exchange(0x6D, Create(false, folder_code, u"tone.mid", 2000));
    ASSERT_TRUE(Succeeded(file));
    EXPECT_EQ(U8(file, 9), 0x03);
    const std::uint32_t file_code = NewCode(file);
    const std::string first(1000, 'a'), second(500, 'b');
    // A block that does not close the upload is answered with reply kind 0x41; only that kind is
    // checked here.
    EXPECT_EQ(U8(exchange(0x6D, SetFile(file_code, first)), 9), 0x41);
    EXPECT_TRUE(Succeeded(exchange(0x6D, SetFile(file_code, second))));
    // 1500 + 501 = 2001 bytes, one more than the 2000 announced.
    EXPECT_FALSE(Succeeded(exchange(0x6D, SetFile(file_code, std::string(501, 'x'))))) << "beyond the announced size";
    // An empty block closes the upload, so the file keeps the 1500 bytes it received, not the 2000
    // announced.
    EXPECT_TRUE(Succeeded(exchange(0x6D, SetFile(file_code, ""))));
    EXPECT_EQ(gallery->FileContents(u"/Neu/tone.mid"), first + second);
    // 2500 − 1500 = 1000. The folder used no memory, and the 500 announced but unsent bytes are
    // not held.
    EXPECT_EQ(FreeMemory(exchange), 1000u);

    // Memory runs out while the data comes: announcing reserves nothing.
    const std::uint32_t other = NewCode(exchange(0x6D, Create(false, folder_code, u"more.bin", 1000)));
    const std::uint32_t rival = NewCode(exchange(0x6D, Create(false, folder_code, u"rival.bin", 1000)));
    // 0x00010000 is the id of a refused creation.
    ASSERT_NE(other, 0x00010000u);
    ASSERT_NE(rival, 0x00010000u);
    // 800 + 200 bytes fill the remaining 1000 while both uploads are still open, so memory is
    // counted as the data arrives.
    EXPECT_TRUE(Succeeded(exchange(0x6D, SetFile(rival, std::string(800, 'r')))));
    EXPECT_TRUE(Succeeded(exchange(0x6D, SetFile(other, std::string(200, 'c')))));
    EXPECT_EQ(FreeMemory(exchange), 0u);
    EXPECT_FALSE(Succeeded(exchange(0x6D, SetFile(other, std::string(1, 'c'))))) << "the memory is full";
    // Even announcing one byte is refused once nothing is free.
    EXPECT_FALSE(Succeeded(exchange(0x6D, Create(false, folder_code, u"one.bin", 1))));

    // A folder goes only when it is empty; deleting gives the memory back.
    EXPECT_FALSE(Succeeded(exchange(0x6D, GalleryRequest(0x1E, Code(folder_code)))));
    // The uploads that were never closed are still found by path and can be deleted.
    for (const char16_t* name : {u"/Neu/tone.mid", u"/Neu/more.bin", u"/Neu/rival.bin"})
        EXPECT_TRUE(Succeeded(exchange(0x6D, GalleryRequest(0x1E, Code(*gallery->CodeOf(name))))));
    EXPECT_TRUE(Succeeded(exchange(0x6D, GalleryRequest(0x1E, Code(folder_code)))));
    EXPECT_FALSE(gallery->CodeOf(u"/Neu"));
    // Memory is back to 2500 once all three files are gone.
    EXPECT_EQ(FreeMemory(exchange), 2500u);
}

// Builds a small tree on disk: a folder holding a 9-byte file, a folder with a non-ASCII name, and
// a file at the top.
class HostGallery : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir_ / "Tones");
        std::filesystem::create_directories(dir_ / std::filesystem::path(u8"B\u00FCcher"));
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // any gallery reads the directory.
        std::ofstream(dir_ / "Tones" / "ring.mid", std::ios::binary) << "MThd-tune";
        std::ofstream(dir_ / "a.txt", std::ios::binary) << "hello";
    }
    // Must stay declared before dir_. Members are built in declaration order, so the reference
    // below binds to a directory that already exists.
    vistafold::testing::TemporaryDirectory temporary_{"vistafold-emulator-"};
    // Refers to the path owned by temporary_ and is valid only as long as the fixture is.
    const std::filesystem::path& dir_ = temporary_.Path();
};

TEST_F(HostGallery, ReadOnlyServesTheDirectoryWithStableCodes)
{
    // The flag is false here and true in the writable test.
    auto gallery = EmulatedGallery::FromDirectory(dir_, false, 100000);
    // A second, separate scan of the same directory, used to show that codes come out the same
    // each time.
    auto again = EmulatedGallery::FromDirectory(dir_, false, 100000);
    EmulatedPhone phone(*gallery);
    Exchange exchange{phone, {}};

    const auto ring = gallery->CodeOf(u"/Tones/ring.mid");
    ASSERT_TRUE(ring);
    EXPECT_EQ(again->CodeOf(u"/Tones/ring.mid"), ring);
    EXPECT_TRUE(gallery->CodeOf(u"/B\u00FCcher"));
    // The 9 bytes are exactly "MThd-tune", so one block request fetches the whole file.
    EXPECT_EQ(Download(exchange, *ring, 9), "MThd-tune");
    EXPECT_FALSE(Succeeded(exchange(0x6D, GalleryRequest(0x1E, Code(*gallery->CodeOf(u"/a.txt"))))));
    EXPECT_FALSE(Succeeded(exchange(0x6D, Create(true, EmulatedGallery::kRootCode, u"new"))));
    // The refusals left the directory untouched on disk.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
}

TEST_F(HostGallery, WritableChangesTheDirectoryAndShowsOnlyFinishedFiles)
{
    auto gallery = EmulatedGallery::FromDirectory(dir_, true, 100000);
    EmulatedPhone phone(*gallery);
    Exchange exchange{phone, {}};

    const std::uint32_t folder = NewCode(exchange(0x6D, Create(true, EmulatedGallery::kRootCode, u"Neu \u00C4")));
    // A folder appears on disk as soon as it is created, unlike a file.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / std::filesystem::path(u8"Neu \u00C4")));
    const std::uint32_t file = NewCode(exchange(0x6D, Create(false, folder, u"up.bin", 4)));
    ASSERT_TRUE(Succeeded(exchange(0x6D, SetFile(file, "data"))));
    EXPECT_FALSE(std::filesystem::exists(dir_ / std::filesystem::path(u8"Neu \u00C4") / "up.bin")) << "not before the upload is closed";
    ASSERT_TRUE(Succeeded(exchange(0x6D, SetFile(file, ""))));
    std::ifstream written(dir_ / std::filesystem::path(u8"Neu \u00C4") / "up.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "data");
    // A closed upload is served back by the phone like any other file.
    EXPECT_EQ(Download(exchange, file, 4), "data");

    EXPECT_TRUE(Succeeded(exchange(0x6D, GalleryRequest(0x1E, Code(*gallery->CodeOf(u"/a.txt"))))));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.txt"));
    // The name reaches outside the folder, so creating it is refused.
    EXPECT_FALSE(Succeeded(exchange(0x6D, Create(false, folder, u"../escape", 1)))) << "names stay inside";
}

TEST(EmulatorGallery, AMissingDirectoryIsAClearError)
{
    // The last argument is 1; only the missing path matters here.
    EXPECT_THROW(EmulatedGallery::FromDirectory("/nonexistent/vistafold", false, 1), std::runtime_error);
}

} // namespace
} // namespace vistafold::emulator
