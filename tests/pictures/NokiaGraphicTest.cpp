/*
 * Tests the Nokia picture formats NOL, NGG, NLM and OTA against byte layouts worked out by hand.
 * It also tests the fallback to Windows bitmaps for other names, and how loading treats short or
 * odd files. NOL and NGG store one text character per pixel, while NLM and OTA pack one bit per
 * pixel, MSB first. NLM starts each row on a new byte, and OTA runs the bits on across rows.
 * Saving a Nokia format fails quietly and leaves files untouched, whereas bitmap failures throw
 * FileError.
 */
#include "pictures/NokiaGraphic.h"
#include "platform/BmpFile.h"
#include "platform/FileBytes.h"
#include "tests/pictures/PictureTestSupport.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::kBlack;
using platform::kWhite;
using testing::Bytes;
using testing::PictureFromRows;
using testing::ReadAll;
using testing::RowsOf;
using testing::TempDir;
using testing::WriteAll;

// The saved NOL and NGG files end with this notice after the pixel text.
const std::string kNotice(kNokiaCreatorNotice);

TEST(NokiaGraphicSave, SmallPicturesAreWrittenByteForByte)
{
    const Bitmap three_by_two = PictureFromRows({"#.#", ".##"});
    const Bitmap five_by_three = PictureFromRows({"#.#.#", ".#.#.", "#####"});
    struct Case { const char* file; const Bitmap* picture; std::string expected; };
    // In the text formats the 3 x 2 picture is written as "101011", row after row. In NLM the rows
    // #.# and .## become 101 and 011, and each fills the top bits of its own byte.
    const Case cases[] = {
        {"logo.nol", &three_by_two,
         Bytes({'N', 'O', 'L', 0, 1, 0, 0xFA, 0, 1, 0, 3, 0, 2, 0, 1, 0, 1, 0, ';', 0}) + "101011" + kNotice},
        {"group.ngg", &three_by_two, Bytes({'N', 'G', 'G', 0, 1, 0, 3, 0, 2, 0, 1, 0, 1, 0, 'I', 0}) + "101011" + kNotice},
        // Every row starts on a fresh byte.
        {"picture.nlm", &three_by_two, Bytes({'N', 'L', 'M', ' ', 1, 1, 0, 3, 2, 1, 0xA0, 0x60})},
        // 15 pixels run on across rows into two bytes; the last bit stays clear.
        {"bitmap.ota", &five_by_three, Bytes({0, 5, 3, 1, 0xAA, 0xBE})},
    };
    TempDir dir;
    for (const auto& c : cases) {
        TNokiaGraphic graphic;
        graphic.Assign(*c.picture);
        graphic.SaveToFile(dir / c.file);
        EXPECT_EQ(ReadAll(dir / c.file), c.expected) << c.file;
    }
}

// Only the four corner pixels are black, so the expected bytes can be worked out by hand.
TEST(NokiaGraphicSave, PackedLayoutsOfPhoneSizedPictures)
{
    struct Case {
        const char* file;
        int width, height;
        std::size_t header, data_bytes;
        std::vector<std::pair<std::size_t, int>> set_bytes;  // data offset, value
    };
    const Case cases[] = {
        // 72 x 14, continuous: corners at bits 0, 71, 936 and 1007.
        {"op.ota", 72, 14, 4, 126, {{0, 0x80}, {8, 0x01}, {117, 0x80}, {125, 0x01}}},
        // 72 x 14, rows of 72 bits: the same bytes.
        {"op.nlm", 72, 14, 10, 126, {{0, 0x80}, {8, 0x01}, {117, 0x80}, {125, 0x01}}},
        // 84 x 48, rows of 88 bits = 11 bytes; x = 83 is bit 3 of the row's 11th byte.
        {"screen.nlm", 84, 48, 10, 528, {{0, 0x80}, {10, 0x10}, {47 * 11, 0x80}, {47 * 11 + 10, 0x10}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        TNokiaGraphic graphic;
        graphic.SetSize(c.width, c.height);
        for (const auto& [x, y] : {std::pair{0, 0}, {c.width - 1, 0}, {0, c.height - 1}, {c.width - 1, c.height - 1}})
            graphic.SetPixel(x, y, kBlack);
        graphic.SaveToFile(dir / c.file);
        const std::string bytes = ReadAll(dir / c.file);
        ASSERT_EQ(bytes.size(), c.header + c.data_bytes) << c.file;
        std::string expected(c.data_bytes, '\0');
        for (const auto& [offset, value] : c.set_bytes)
            expected[offset] = static_cast<char>(value);
        EXPECT_EQ(bytes.substr(c.header), expected) << c.file;
        // In both packed headers, width and height are the third and second bytes before the pixel
        // data. Each is a single byte.
        EXPECT_EQ(bytes[c.header - 3], static_cast<char>(c.width)) << c.file;
        EXPECT_EQ(bytes[c.header - 2], static_cast<char>(c.height)) << c.file;
    }
}

TEST(NokiaGraphicRoundTrip, EveryFormatGivesBackTheSameBlackAndWhitePicture)
{
    // 13 wide, so rows end inside a byte in both packed layouts.
    Bitmap pattern(13, 7);
    // About three in seven pixels are black, scattered so that every row and column mixes both
    // colours.
    for (int y = 0; y < pattern.Height(); ++y)
        for (int x = 0; x < pattern.Width(); ++x)
            if ((x * 3 + y * 5) % 7 < 3)
                pattern.SetPixel(x, y, kBlack);
    struct Case { const char* file; std::string magic; };
    const Case cases[] = {
        {"a.nol", "NOL"}, {"b.NGG", "NGG"}, {"c.Nlm", "NLM "}, {"d.OTA", "\x00\x0D\x07\x01"s},
        {"e.bmp", "BM"},  {"no-extension", "BM"}, {"f.txt", "BM"}, {"dotted.nol.d/g", "BM"},
    };
    TempDir dir;
    std::filesystem::create_directory(dir / "dotted.nol.d");
    for (const auto& c : cases) {
        TNokiaGraphic saved;
        saved.Assign(pattern);
        saved.SaveToFile(dir / c.file);
        EXPECT_EQ(ReadAll(dir / c.file).substr(0, c.magic.size()), c.magic) << c.file;
        TNokiaGraphic loaded;
        loaded.LoadFromFile(dir / c.file);
        EXPECT_EQ(RowsOf(loaded), RowsOf(pattern)) << c.file;
    }
}

TEST(NokiaGraphicSave, OnlyPureBlackIsStoredAsSet)
{
    TNokiaGraphic graphic;
    graphic.SetSize(8, 1);
    // Only entries 0 and 5 are exactly black, which gives bits 10000100 = 0x84. Near-blacks such
    // as {0, 0, 1} count as white.
    const platform::Color colours[] = {kBlack, {1, 1, 1}, {0, 0, 1}, {128, 128, 128}, {255, 0, 0}, {0, 0, 0}, kWhite, {0, 1, 0}};
    for (int x = 0; x < 8; ++x)
        graphic.SetPixel(x, 0, colours[x]);
    TempDir dir;
    graphic.SaveToFile(dir / "grey.ota");
    graphic.SaveToFile(dir / "grey.ngg");
    EXPECT_EQ(ReadAll(dir / "grey.ota"), Bytes({0, 8, 1, 1, 0x84}));
    // The NGG header takes 16 bytes, so the eight pixel characters start there.
    EXPECT_EQ(ReadAll(dir / "grey.ngg").substr(16, 8), "10000100");
}

TEST(NokiaGraphicLoad, TextPixelsOtherThanOneAreWhiteAndOtherHeaderBytesAreIgnored)
{
    TempDir dir;
    // Header bytes other than width and height hold rubbish; the notice is someone else's.
    WriteAll(dir / "odd.nol", "XXXXXXXXXX\x04?\x02?XXXXXX"s + "1\x01" "02" "01\xFF" "0" + "any notice\n");
    WriteAll(dir / "odd.ngg", "XXXXXX\x04?\x02?XXXXXX"s + "1\x01" "02" "01\xFF" "0");
    for (const char* file : {"odd.nol", "odd.ngg"}) {
        TNokiaGraphic graphic;
        graphic.LoadFromFile(dir / file);
        EXPECT_EQ(RowsOf(graphic), "#...\n.#..\n") << file;
    }
}

TEST(NokiaGraphicLoad, ShortFilesGiveEmptyPicturesAndMissingPixelsAreWhite)
{
    struct Case { const char* file; std::string bytes; std::string rows; };
    // A header short of even one byte gives an empty picture. Once the header is whole, pixels the
    // data does not reach stay white. For example, OTA 0xFF fills the 5 pixels of the first row
    // and 3 of the second.
    const Case cases[] = {
        {"empty.nol", "", ""},
        {"empty.ota", "", ""},
        {"short.nol", Bytes({'N', 'O', 'L', 0, 1, 0, 0xFA, 0, 1, 0, 3, 0, 2, 0, 1, 0, 1, 0, ';'}), ""},
        {"short.ngg", Bytes({'N', 'G', 'G', 0, 1, 0, 3, 0, 2, 0, 1, 0, 1, 0, 'I'}), ""},
        {"short.nlm", Bytes({'N', 'L', 'M', ' ', 1, 1, 0, 3, 2}), ""},
        {"short.ota", Bytes({0, 3, 2}), ""},
        {"header-only.ota", Bytes({0, 3, 2, 1}), "...\n...\n"},
        {"part.nol", Bytes({'N', 'O', 'L', 0, 1, 0, 0xFA, 0, 1, 0, 3, 0, 2, 0, 1, 0, 1, 0, ';', 0}) + "1101", "##.\n#..\n"},
        {"part.ngg", Bytes({'N', 'G', 'G', 0, 1, 0, 3, 0, 2, 0, 1, 0, 1, 0, 'I', 0}) + "01", ".#.\n...\n"},
        {"part.nlm", Bytes({'N', 'L', 'M', ' ', 1, 1, 0, 3, 2, 1, 0xE0}), "###\n...\n"},
        {"part.ota", Bytes({0, 5, 3, 1, 0xFF}), "#####\n###..\n.....\n"},
        {"no-width.ota", Bytes({0, 0, 9, 1, 0xFF}), std::string(9, '\n')},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteAll(dir / c.file, c.bytes);
        TNokiaGraphic graphic;
        // Starting from a black 2 x 2 picture shows that every load, even of an empty file,
        // replaces the old picture instead of leaving it.
        graphic.Assign(PictureFromRows({"##", "##"}));
        graphic.LoadFromFile(dir / c.file);
        EXPECT_EQ(RowsOf(graphic), c.rows) << c.file;
    }
}

TEST(NokiaGraphicLoad, MissingFileLeavesThePictureAsItIs)
{
    TempDir dir;
    const Bitmap before = PictureFromRows({"#.", ".#"});
    // Missing files load quietly and keep the picture, whatever the name, including the bitmap
    // names that fall back to the bitmap reader.
    for (const char* file : {"missing.nol", "missing.OTA", "missing.bmp", "missing"}) {
        TNokiaGraphic graphic;
        graphic.Assign(before);
        EXPECT_NO_THROW(graphic.LoadFromFile(dir / file)) << file;
        EXPECT_TRUE(graphic.SamePixels(before)) << file;
    }
}

TEST(NokiaGraphicLoad, DamagedWindowsBitmapThrowsAndKeepsThePicture)
{
    TempDir dir;
    WriteAll(dir / "broken.bmp", "BM\x10\x00");
    WriteAll(dir / "broken", "not a bitmap at all");
    const Bitmap before = PictureFromRows({"#."});
    // A name without an extension is read as a bitmap, so its damage throws as well.
    for (const char* file : {"broken.bmp", "broken"}) {
        TNokiaGraphic graphic;
        graphic.Assign(before);
        EXPECT_THROW(graphic.LoadFromFile(dir / file), platform::InvalidGraphic) << file;
        EXPECT_TRUE(graphic.SamePixels(before)) << file;
    }
}

TEST(NokiaGraphicSave, PicturesLargerThan255WriteNothing)
{
    TempDir dir;
    WriteAll(dir / "kept.nol", "old content");
    // One side over 255 cannot be stored in the single size bytes. Saving does nothing, not even
    // replacing kept.nol, and encoding gives no bytes.
    for (const auto& [width, height] : {std::pair{256, 10}, {10, 256}}) {
        TNokiaGraphic graphic;
        graphic.SetSize(width, height);
        EXPECT_FALSE(FitsNokiaPictureFormats(graphic));
        for (const char* file : {"big.nol", "big.ngg", "big.nlm", "big.ota", "kept.nol"}) {
            EXPECT_NO_THROW(graphic.SaveToFile(dir / file)) << file;
            EXPECT_EQ(EncodeNokiaPicture(graphic, *NokiaPictureFormatOf(file)), std::nullopt) << file;
        }
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"kept.nol"});
    EXPECT_EQ(ReadAll(dir / "kept.nol"), "old content");

    TNokiaGraphic largest;
    // 255 is the largest size that still fits, and the pixel at (254, 254) checks that the last
    // bit of the OTA data round-trips.
    largest.SetSize(255, 255);
    largest.SetPixel(254, 254, kBlack);
    EXPECT_TRUE(FitsNokiaPictureFormats(largest));
    largest.SaveToFile(dir / "largest.ota");
    TNokiaGraphic loaded;
    loaded.LoadFromFile(dir / "largest.ota");
    EXPECT_TRUE(loaded.SamePixels(largest));
}

TEST(NokiaGraphicSave, WriteFailuresAreQuietOnlyForNokiaFormats)
{
    TempDir dir;
    TNokiaGraphic graphic;
    graphic.Assign(PictureFromRows({"#"}));
    // The missing folder makes every write fail. Only the bitmap save reports this, and no file
    // appears either way.
    for (const char* file : {"no-such-dir/a.nol", "no-such-dir/a.ngg", "no-such-dir/a.nlm", "no-such-dir/a.ota"})
        EXPECT_NO_THROW(graphic.SaveToFile(dir / file)) << file;
    EXPECT_THROW(graphic.SaveToFile(dir / "no-such-dir/a.bmp"), platform::FileError);
    EXPECT_TRUE(dir.Names().empty());
}

TEST(NokiaPictureFormatOf, ExtensionDecidesWithoutRegardToCase)
{
    struct Case { const char* name; std::optional<NokiaPictureFormat> format; };
    // Only the final extension of the last path component counts, so "x.nol.bak" and "dir.ota/x"
    // have no Nokia format. The bare "ota" has no extension, and neither does "x.".
    const Case cases[] = {
        {"logo.nol", NokiaPictureFormat::Nol}, {"LOGO.NOL", NokiaPictureFormat::Nol}, {"x.nGg", NokiaPictureFormat::Ngg},
        {"dir/x.Nlm", NokiaPictureFormat::Nlm}, {"a.b.ota", NokiaPictureFormat::Ota}, {"ota", std::nullopt},
        {"x.nol.bak", std::nullopt}, {"x.", std::nullopt}, {"dir.ota/x", std::nullopt}, {"x.nols", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NokiaPictureFormatOf(c.name), c.format) << c.name;
}

} // namespace
} // namespace vistafold
