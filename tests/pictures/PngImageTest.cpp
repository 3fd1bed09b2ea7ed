/*
 * Checks the PNG reader and writer: a round trip keeps every colour exactly, grey and alpha
 * layouts built here by hand are read with transparency laid on white, and damaged, oversized or
 * empty pictures give an InvalidGraphic error naming the cause. The helpers assemble a PNG from
 * scratch: rows get a filter byte, go into one stored deflate block, and are wrapped in chunks
 * that carry a length and a checksum.
 */
#include "pictures/PngImage.h"

#include "tests/pictures/PictureTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::Color;
using platform::InvalidGraphic;
using platform::kBlack;
using platform::kWhite;

// Bitwise CRC-32 as PNG chunks use it: each byte is folded in low bit first, and the final value
// is inverted.
std::uint32_t Crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void AppendBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift);
}

// The length counts only the data, while the checksum covers the type and data together.
void AppendChunk(std::string& out, const char* type, const std::string& data)
{
    AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    AppendBigEndian(out, Crc32(body));
}

// Each value is written into the header as the colour type byte.
enum class Layout : std::uint8_t { Grey = 0, Rgba = 6 };

// A PNG in a layout other than the 8-bit RGB that EncodePng writes, put together here
// byte by byte (the pixel data in stored, uncompressed deflate blocks) so that the
// reader is checked against the file format and not against another reader's writer.
std::string PngOf(Layout layout, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& samples)
{
    // Every row has the same byte count: 3 grey samples in 1 row give 3 bytes, 8 RGBA samples in 1
    // row give 8.
    const std::size_t row_bytes = samples.size() / height;
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(samples.data()) + y * row_bytes, row_bytes);
    }
    std::string deflate = "\x78\x01";
    deflate += '\x01';  // the final stored block
    // The stored block's length and its complement are 16 bits little-endian, so this helper holds
    // at most 65535 raw bytes.
    const auto length = static_cast<std::uint16_t>(raw.size());
    for (std::uint16_t half : {length, static_cast<std::uint16_t>(~length)}) {
        deflate += static_cast<char>(half & 0xFF);
        deflate += static_cast<char>(half >> 8);
    }
    deflate += raw;
    // Adler-32 of the uncompressed rows, stored big-endian after the block.
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    AppendBigEndian(deflate, (b << 16) | a);

    std::string header;
    AppendBigEndian(header, width);
    AppendBigEndian(header, height);
    header += '\x08';  // bits per sample
    header += static_cast<char>(layout);
    header.append(3, '\0');  // deflate, adaptive filters, not interlaced
    std::string out = "\x89PNG\r\n\x1a\n";
    AppendChunk(out, "IHDR", header);
    AppendChunk(out, "IDAT", deflate);
    AppendChunk(out, "IEND", "");
    return out;
}

TEST(Png, KeepsExactColours)
{
    Bitmap picture(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.SetPixel(x, y, {static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 100 + 1), 7});
    EXPECT_TRUE(DecodePng(EncodePng(picture)).SamePixels(picture));
}

TEST(Png, ReadsOtherLayoutsAndLaysTransparencyOnWhite)
{
    // Grey, then grey with alpha: opaque black, transparent black, opaque mid-grey.
    const Bitmap grey = DecodePng(PngOf(Layout::Grey, 3, 1, {0, 255, 77}));
    EXPECT_EQ(grey.Pixel(0, 0), kBlack);
    EXPECT_EQ(grey.Pixel(1, 0), kWhite);
    EXPECT_EQ(grey.Pixel(2, 0), (Color{77, 77, 77}));

    const Bitmap with_alpha = DecodePng(PngOf(Layout::Rgba, 2, 1, {0, 0, 0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(with_alpha.Pixel(0, 0), kBlack);
    EXPECT_EQ(with_alpha.Pixel(1, 0), kWhite);
}

TEST(Png, DamagedOrOversizedFilesGiveAClearError)
{
    const std::string good = EncodePng(testing::PictureFromRows({"#.#", ".#."}));
    // Width 5000 x height 5000 in the header chunk, with its checksum made right again.
    std::string huge = good;
    const char size[] = {0, 0, 0x13, static_cast<char>(0x88), 0, 0, 0x13, static_cast<char>(0x88)};
    // The header chunk's data starts at byte 16, after the 8-byte signature and the 4-byte length
    // and type; its checksum covers bytes 12 to 28 and sits at byte 29.
    huge.replace(16, 8, size, 8);
    const std::uint32_t crc = Crc32(std::string_view(huge).substr(12, 17));
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));

    struct Case { const char* what; std::string bytes; const char* reason; };
    // Byte 30 lies in the header chunk's checksum (bytes 29 to 32), so flipping one bit there
    // breaks only the checksum.
    const Case cases[] = {
        {"nothing", "", "Invalid PNG"},
        {"not a PNG", "GIF89a and more", "Invalid PNG"},
        {"cut in the pixel data", good.substr(0, good.size() - 20), "Invalid PNG"},
        {"flipped checksum", good.substr(0, 30) + static_cast<char>(good[30] ^ 1) + good.substr(31), "Invalid PNG"},
        {"too many pixels", huge, "too large (5000 x 5000"},
    };
    for (const auto& c : cases) {
        try {
            DecodePng(c.bytes);
            ADD_FAILURE() << c.what << ": read without an error";
        } catch (const InvalidGraphic& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << c.what << ": " << error.what();
        }
    }
    // A 0 x 0 bitmap cannot be written and is refused with the same error type.
    EXPECT_THROW(EncodePng(Bitmap()), InvalidGraphic);
}

} // namespace
} // namespace vistafold
