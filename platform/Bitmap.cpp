/*
 * Holds a picture as one row-major vector of colours, filled white whenever the size changes.
 * Every pixel access goes through IndexOf, which checks the bounds. File loading and saving go
 * through the bitmap codec and the file byte helpers.
 */
#include "platform/Bitmap.h"

#include "platform/BmpFile.h"
#include "platform/FileBytes.h"

#include <stdexcept>

namespace vistafold::platform {

Bitmap::Bitmap(int width, int height)
{
    SetSize(width, height);
}

void Bitmap::SetSize(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("A picture cannot have a negative size");
    // The sides are widened to size_t before multiplying, so the product cannot overflow int; the
    // negative check above throws before anything here changes.
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kWhite);
    width_ = width;
    height_ = height;
}

std::size_t Bitmap::IndexOf(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw std::out_of_range("Pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside a " +
                                std::to_string(width_) + " x " + std::to_string(height_) + " picture");
    // Row-major from the top: in a 10-wide picture, pixel (3, 2) is at 2 * 10 + 3 = 23.
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
}

Color Bitmap::Pixel(int x, int y) const
{
    return pixels_[IndexOf(x, y)];
}

void Bitmap::SetPixel(int x, int y, Color color)
{
    pixels_[IndexOf(x, y)] = color;
}

void Bitmap::Assign(const Bitmap& source)
{
    // Copying onto itself would change nothing, so it returns at once.
    if (&source == this)
        return;
    width_ = source.width_;
    height_ = source.height_;
    pixels_ = source.pixels_;
}

bool Bitmap::SamePixels(const Bitmap& other) const
{
    return width_ == other.width_ && height_ == other.height_ && pixels_ == other.pixels_;
}

void Bitmap::LoadFromFile(const std::string& file_name)
{
    // The file is decoded in full before Assign, so a read or decode that throws leaves this
    // picture as it was.
    Assign(DecodeBmp(ReadFileBytes(file_name)));
}

void Bitmap::SaveToFile(const std::string& file_name) const
{
    WriteFileBytes(file_name, EncodeBmp(*this));
}

} // namespace vistafold::platform
