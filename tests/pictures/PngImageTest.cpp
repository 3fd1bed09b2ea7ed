#include "pictures/PngImage.h"

#include "tests/pictures/PictureTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::Color;
using platform::InvalidGraphic;
using platform::kBlack;
using platform::kWhite;

// A PNG written by libpng itself in a layout other than the 8-bit RGB that EncodePng uses.
std::string PngOf(std::uint32_t format, std::uint32_t width, std::uint32_t height, const std::vector<png_byte>& samples)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    png_alloc_size_t size = 1 << 16;
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr)) << image.message;
    out.resize(size);
    return out;
}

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
    const Bitmap grey = DecodePng(PngOf(PNG_FORMAT_GRAY, 3, 1, {0, 255, 77}));
    EXPECT_EQ(grey.Pixel(0, 0), kBlack);
    EXPECT_EQ(grey.Pixel(1, 0), kWhite);
    EXPECT_EQ(grey.Pixel(2, 0), (Color{77, 77, 77}));

    const Bitmap with_alpha = DecodePng(PngOf(PNG_FORMAT_RGBA, 2, 1, {0, 0, 0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(with_alpha.Pixel(0, 0), kBlack);
    EXPECT_EQ(with_alpha.Pixel(1, 0), kWhite);
}

TEST(Png, DamagedOrOversizedFilesGiveAClearError)
{
    const std::string good = EncodePng(testing::PictureFromRows({"#.#", ".#."}));
    // Width 5000 x height 5000 in the header chunk, with its checksum made right again.
    std::string huge = good;
    const char size[] = {0, 0, 0x13, static_cast<char>(0x88), 0, 0, 0x13, static_cast<char>(0x88)};
    huge.replace(16, 8, size, 8);
    const std::uint32_t crc = Crc32(std::string_view(huge).substr(12, 17));
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));

    struct Case { const char* what; std::string bytes; const char* reason; };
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
    EXPECT_THROW(EncodePng(Bitmap()), InvalidGraphic);
}

} // namespace
} // namespace vistafold
