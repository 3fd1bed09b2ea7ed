/*
 * Tests the Windows bitmap reader and writer and the Bitmap type's file and size handling.
 * BmpParts assembles a file from header fields, masks, palette and raw pixel bytes, so each
 * decoding case sets only the fields it is about. Named turns a decoded picture into rows of
 * colour letters, which the expected rows are compared against. The damage cases check that each
 * error message contains a telling phrase. The file tests check that a failed load or save changes
 * neither the picture nor the folder.
 */
#include "platform/BmpFile.h"

#include "platform/FileBytes.h"
#include "tests/pictures/PictureTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

using namespace std::string_literals;

namespace vistafold::platform {
namespace {

using testing::Bytes;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

// Every colour has a distinct value, so each pixel matches at most one letter.
const std::map<char, Color> kNamedColours{
    {'K', kBlack}, {'W', kWhite}, {'R', {255, 0, 0}}, {'G', {0, 255, 0}}, {'B', {0, 0, 255}}, {'Y', {255, 255, 0}}};

std::vector<std::string> Named(const Bitmap& picture)
{
    std::vector<std::string> rows;
    for (int y = 0; y < picture.Height(); ++y) {
        rows.emplace_back();
        for (int x = 0; x < picture.Width(); ++x) {
            // A pixel whose colour is not in the table shows as '?' and makes the row comparison
            // fail.
            char name = '?';
            for (const auto& [letter, colour] : kNamedColours)
                if (colour == picture.Pixel(x, y))
                    name = letter;
            rows.back().push_back(name);
        }
    }
    return rows;
}

// Writes v low byte first, as the bitmap format stores its numbers.
void Put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Lays out a bitmap file from its parts, so that each case states only what it is about.
struct BmpParts {
    // The value 12 selects the oldest header form, with 16-bit sizes, no compression field and
    // 3-byte palette entries. Any other value uses the 40-byte layout.
    std::uint32_t header_size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bits_per_pixel = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    // With header_size 40 the masks push the header to 52 bytes, which places them after the
    // header. With 124 they fall inside it, and the rest is zero-filled.
    std::vector<std::uint32_t> masks{};  // after a 40-byte header, inside a longer one
    std::vector<Color> palette{};
    // No padding is added here, so each case must pad its own rows to a multiple of 4 bytes. For
    // example, a 3-pixel 24-bit row takes 9 bytes plus 3 bytes of padding.
    std::string pixels{};  // as stored, rows padded by the case itself

    std::string Build() const
    {
        std::string info;
        Put32(info, header_size);
        if (header_size == 12) {
            Put16(info, static_cast<std::uint32_t>(width));
            Put16(info, static_cast<std::uint32_t>(height));
            Put16(info, 1);
            Put16(info, bits_per_pixel);
        } else {
            Put32(info, static_cast<std::uint32_t>(width));
            Put32(info, static_cast<std::uint32_t>(height));
            Put16(info, 1);
            Put16(info, bits_per_pixel);
            Put32(info, compression);
            Put32(info, 0);
            Put32(info, 0);
            Put32(info, 0);
            Put32(info, colours_used);
            Put32(info, 0);
            for (std::uint32_t mask : masks)
                Put32(info, mask);
            // Pads only upward. A header_size smaller than the 40 bytes written, such as 20 in the
            // damage cases, is left oversized, and the decoder is expected to reject its declared
            // size.
            if (info.size() < header_size)
                info.append(header_size - info.size(), '\0');
        }
        for (const Color& c : palette) {
            info += Bytes({c.blue, c.green, c.red});
            if (header_size != 12)
                info.push_back('\0');
        }
        std::string file = "BM";
        // The 14-byte file header holds the whole file size and then, after 4 reserved bytes, the
        // offset of the pixels. That offset falls right after the info header and the palette.
        Put32(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
        Put32(file, 0);
        Put32(file, static_cast<std::uint32_t>(14 + info.size()));
        return file + info + pixels;
    }
};

std::vector<Color> PaletteOf256()
{
    // Only entries 7 (blue) and 200 (yellow) differ from black, so a single byte value shows which
    // palette index was read.
    std::vector<Color> palette(256, kBlack);
    palette[7] = {0, 0, 255};
    palette[200] = {255, 255, 0};
    return palette;
}

TEST(DecodeBmp, ReadsEveryUncompressedDepth)
{
    struct Case { const char* what; BmpParts parts; std::vector<std::string> rows; };
    // Worked example for the first case: rows are stored bottom-up, so the first stored byte 0xC0
    // (bits 1,1,0) is the lower row, B B R. The second, 0x40 (0,1,0), is the top row, R B R.
    const Case cases[] = {
        {"1 bit, bottom-up, two-colour palette",
         {.width = 3, .height = 2, .bits_per_pixel = 1, .palette = {{255, 0, 0}, {0, 0, 255}},
          .pixels = "\xC0\0\0\0\x40\0\0\0"s},
         {"RBR", "BBR"}},
        {"4 bits, top-down, short palette",
         {.width = 3, .height = -2, .bits_per_pixel = 4, .colours_used = 3, .palette = {kBlack, kWhite, {0, 255, 0}},
          .pixels = "\x01\x20\0\0\x22\0\0\0"s},
         {"KWG", "GGK"}},
        {"8 bits, full palette",
         {.width = 2, .height = 2, .bits_per_pixel = 8, .palette = PaletteOf256(), .pixels = "\x07\0\0\0\xC8\x07\0\0"s},
         {"YB", "BK"}},
        {"24 bits, padded rows",
         {.width = 3, .height = 2, .pixels = "\xFF\xFF\xFF\0\0\0\0\xFF\xFF\0\0\0"
                                             "\0\0\xFF\0\xFF\0\xFF\0\0\0\0\0"s},
         {"RGB", "WKY"}},
        {"24 bits, last row without its padding",
         {.width = 1, .height = 2, .pixels = "\0\0\0\0\0\0\xFF"s},
         {"R", "K"}},
        {"32 bits, top-down, alpha ignored",
         {.width = 2, .height = -1, .bits_per_pixel = 32, .pixels = "\0\0\xFF\x80\xFF\0\0\0"s},
         {"RB"}},
        {"32 bits, masks in a long header",
         {.header_size = 124, .width = 2, .height = 1, .bits_per_pixel = 32, .compression = 3,
          .masks = {0xFF000000, 0x00FF0000, 0x0000FF00}, .pixels = "\0\0\xFF\0\0\0\xFF\xFF"s},
         {"GY"}},
        {"16 bits, 5-5-5",
         {.width = 2, .height = 1, .bits_per_pixel = 16, .pixels = "\0\x7C\xFF\x7F"s},
         {"RW"}},
        {"16 bits, 5-6-5 masks after the header",
         {.width = 2, .height = 1, .bits_per_pixel = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
          .pixels = "\xE0\x07\x1F\0"s},
         {"GB"}},
        {"1 bit, oldest header",
         {.header_size = 12, .width = 2, .height = 1, .bits_per_pixel = 1, .palette = {kWhite, kBlack},
          .pixels = "\x80\0\0\0"s},
         {"KW"}},
        {"empty", {.width = 0, .height = 0}, {}},
    };
    // Each case catches its own error, so one failing case does not stop the rest from being
    // checked.
    for (const auto& c : cases) {
        try {
            const Bitmap picture = DecodeBmp(c.parts.Build());
            EXPECT_EQ(Named(picture), c.rows) << c.what;
        } catch (const InvalidGraphic& error) {
            ADD_FAILURE() << c.what << ": " << error.what();
        }
    }
}

TEST(DecodeBmp, DamagedFilesGiveAClearError)
{
    const auto with = [](BmpParts parts, auto change) {
        change(parts);
        return parts.Build();
    };
    // 3 pixels at 24 bits take 9 bytes, padded to 12, and two rows make the 24 zero bytes.
    const BmpParts good{.width = 3, .height = 2, .pixels = std::string(24, '\0')};
    std::string far_offset = good.Build();
    // Bytes 10 to 13 hold the pixel offset. Setting them all to 0xFF points it far past the end of
    // the file.
    far_offset[10] = far_offset[11] = far_offset[12] = far_offset[13] = '\xFF';

    struct Case { const char* what; std::string bytes; const char* reason; };
    // "cut in the info header" keeps 30 bytes: the 14-byte file header plus 16 bytes of the info
    // header. "colour beyond the palette" stores 0x15, whose second nibble asks for entry 5 of 2.
    const Case cases[] = {
        {"nothing", "", "\"BM\""},
        {"another signature", "BX" + good.Build().substr(2), "\"BM\""},
        {"file header only", good.Build().substr(0, 14), "header"},
        {"cut in the info header", good.Build().substr(0, 30), "header"},
        {"unknown header size", with(good, [](BmpParts& p) { p.header_size = 20; }), "header size 20"},
        {"7 bits per pixel", with(good, [](BmpParts& p) { p.bits_per_pixel = 7; }), "7 bits per pixel"},
        {"run-length coded", with(good, [](BmpParts& p) { p.bits_per_pixel = 8; p.compression = 1; }), "run-length"},
        {"embedded JPEG", with(good, [](BmpParts& p) { p.compression = 4; }), "compression method 4"},
        {"masks on 24 bits", with(good, [](BmpParts& p) { p.compression = 3; p.masks = {0xFF0000, 0xFF00, 0xFF}; }),
         "16 or 32"},
        {"scattered mask",
         with(good, [](BmpParts& p) { p.bits_per_pixel = 32; p.compression = 3; p.masks = {0xF0F0, 0xF00, 0xF}; }),
         "one run of bits"},
        {"too many colours", with(good, [](BmpParts& p) { p.bits_per_pixel = 1; p.colours_used = 3; }), "more colours"},
        {"cut in the palette",
         with(good, [](BmpParts& p) { p.bits_per_pixel = 8; p.palette.assign(10, kWhite); p.pixels.clear(); }),
         "palette"},
        {"pixels cut short", good.Build().substr(0, good.Build().size() - 4), "shorter"},
        {"pixel offset beyond the file", far_offset, "shorter"},
        {"colour beyond the palette",
         with(good, [](BmpParts& p) { p.bits_per_pixel = 4; p.colours_used = 2; p.palette = {kBlack, kWhite}; p.pixels = "\x15\0\0\0\0\0\0\0"s; }),
         "colour 5 of a palette of 2"},
        {"negative width", with(good, [](BmpParts& p) { p.width = -3; }), "negative"},
        {"height without a positive twin", with(good, [](BmpParts& p) { p.height = INT_MIN; }), "height"},
        {"huge width, few bytes", with(good, [](BmpParts& p) { p.width = INT_MAX; p.height = 1; }), "shorter"},
        {"huge height, few bytes", with(good, [](BmpParts& p) { p.width = 1; p.height = INT_MAX; }), "shorter"},
    };
    // A case fails either when the decoder accepts the bytes or when its message lacks the reason
    // phrase.
    for (const auto& c : cases) {
        try {
            DecodeBmp(c.bytes);
            ADD_FAILURE() << c.what << ": read without an error";
        } catch (const InvalidGraphic& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

// 70 = 14 + 40 + 16, and 54 is the 14-byte file header plus the 40-byte info header. The bottom
// row comes first: blue FF 00 00, then the untouched white pixel FF FF FF, then 2 padding bytes.
TEST(EncodeBmp, WritesA24BitBottomUpFile)
{
    Bitmap picture(2, 2);
    picture.SetPixel(0, 0, {255, 0, 0});
    picture.SetPixel(1, 0, {0, 255, 0});
    picture.SetPixel(0, 1, {0, 0, 255});
    const std::string expected =
        Bytes({'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                // file header
               40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,   // size, depth
               16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,                              // bottom row, padded
               0, 0, 0xFF, 0, 0xFF, 0, 0, 0});                                  // top row
    EXPECT_EQ(EncodeBmp(picture), expected);
}

TEST(BitmapFile, KeepsExactColoursAndReplacesFilesWhole)
{
    // The channels reach at most 201, 182 and 11, so each value fits a byte and every pixel has
    // its own exact colour.
    Bitmap picture(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.SetPixel(x, y, {static_cast<std::uint8_t>(x * 50 + 1), static_cast<std::uint8_t>(y * 90 + 2),
                                    static_cast<std::uint8_t>(x * y + 3)});
    TempDir dir;
    // The longer old content checks that saving truncates the file. The single name afterwards
    // shows that no temporary file is left behind.
    WriteAll(dir / "picture.bmp", "an older, longer file that is to be replaced entirely");
    picture.SaveToFile(dir / "picture.bmp");
    Bitmap loaded;
    loaded.LoadFromFile(dir / "picture.bmp");
    EXPECT_TRUE(loaded.SamePixels(picture));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"picture.bmp"});

    Bitmap empty;
    empty.SaveToFile(dir / "empty.bmp");
    loaded.LoadFromFile(dir / "empty.bmp");
    EXPECT_TRUE(loaded.Empty());
}

// A missing file and a folder fail in the same way, and the black pixel shows that the failed
// loads did not touch the picture.
TEST(BitmapFile, FileErrorsLeaveEverythingAsItWas)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    Bitmap picture(1, 1);
    picture.SetPixel(0, 0, kBlack);
    EXPECT_THROW(picture.LoadFromFile(dir / "missing.bmp"), FileError);
    EXPECT_THROW(picture.LoadFromFile(dir / "folder.bmp"), FileError);
    EXPECT_EQ(picture.Pixel(0, 0), kBlack);
    EXPECT_THROW(picture.SaveToFile(dir / "missing-folder/x.bmp"), FileError);
    EXPECT_THROW(picture.SaveToFile(dir / "folder.bmp"), FileError);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"folder.bmp"});
}

TEST(Bitmap, SizeAndPixelBounds)
{
    Bitmap picture(3, 2);
    // New pixels start white, and coordinates outside 0..width-1 and 0..height-1 throw.
    EXPECT_EQ(picture.Pixel(2, 1), kWhite);
    EXPECT_THROW(picture.Pixel(3, 0), std::out_of_range);
    EXPECT_THROW(picture.SetPixel(0, -1, kBlack), std::out_of_range);
    EXPECT_THROW(picture.SetSize(-1, 2), std::invalid_argument);
    EXPECT_EQ(picture.Width(), 3);
    // A size with a zero side is allowed and gives an empty picture, while a negative side throws.
    picture.SetSize(0, 4);
    EXPECT_TRUE(picture.Empty());
}

} // namespace
} // namespace vistafold::platform
