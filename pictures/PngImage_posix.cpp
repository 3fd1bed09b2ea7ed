/*
 * Decodes and encodes PNG files in memory through libpng's simplified png_image interface.
 * Decoding reads the header and rejects oversized pictures. libpng then converts the pixels to
 * 8-bit RGB over a white background, and they are copied into a Bitmap. Encoding flattens the
 * Bitmap into an RGB buffer and writes it with a size query followed by the real write. FreshImage
 * zeroes and versions each png_image, ImageGuard releases it, and every failure throws
 * InvalidGraphic.
 */
#include "pictures/PngImage.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::InvalidGraphic;

[[noreturn]] void Fail(const png_image& image, const char* fallback)
{
    // Uses libpng's own message when it has one, and the given reason when that message is empty.
    throw InvalidGraphic(std::string("Invalid PNG file: ") + (image.message[0] != '\0' ? image.message : fallback));
}

// Frees what libpng holds for an image on every way out; freeing twice is harmless.
class ImageGuard {
public:
    explicit ImageGuard(png_image& image) : image_(image) {}
    ~ImageGuard() { png_image_free(&image_); }
    ImageGuard(const ImageGuard&) = delete;
    ImageGuard& operator=(const ImageGuard&) = delete;

private:
    png_image& image_;
};

png_image FreshImage()
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    return image;
}

} // namespace

Bitmap DecodePng(std::string_view bytes)
{
    png_image image = FreshImage();
    ImageGuard guard(image);
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        Fail(image, "not a PNG file");
    // Multiplied in 64 bits so that two 32-bit sides cannot overflow: 4096 x 4096 is exactly the
    // limit and passes, while 5000 x 5000 is rejected.
    if (static_cast<unsigned long long>(image.width) * image.height > kPngMaxPixels)
        throw InvalidGraphic("The PNG picture is too large (" + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + " pixels)");
    image.format = PNG_FORMAT_RGB;
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 3;
    std::vector<png_byte> rgb(row_bytes * image.height);
    const png_color white{255, 255, 255};
    // The white colour is the background that transparent pixels are composed onto; the positive
    // row stride makes the buffer top row first.
    if (!png_image_finish_read(&image, &white, rgb.data(), static_cast<png_int_32>(row_bytes), nullptr))
        Fail(image, "damaged pixel data");

    Bitmap picture(static_cast<int>(image.width), static_cast<int>(image.height));
    const png_byte* p = rgb.data();
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x, p += 3)
            picture.SetPixel(x, y, {p[0], p[1], p[2]});
    return picture;
}

std::string EncodePng(const Bitmap& picture)
{
    if (picture.Empty())
        throw InvalidGraphic("An empty picture cannot be saved as PNG");
    std::vector<png_byte> rgb;
    rgb.reserve(static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height()) * 3);
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const platform::Color c = picture.Pixel(x, y);
            rgb.insert(rgb.end(), {c.red, c.green, c.blue});
        }

    png_image image = FreshImage();
    ImageGuard guard(image);
    image.width = static_cast<png_uint_32>(picture.Width());
    image.height = static_cast<png_uint_32>(picture.Height());
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Called with no buffer, this only reports the encoded size in `size`; the second call writes
    // into a buffer of that size, and the resize keeps only what was written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
        Fail(image, "cannot encode the picture");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr))
        Fail(image, "cannot encode the picture");
    out.resize(size);
    return out;
}

} // namespace vistafold
