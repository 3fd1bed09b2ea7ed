#pragma once
#include "platform/Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vistafold::platform {

// A pixel colour, kept exactly as given: pictures that tell black from "almost black"
// depend on it.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kWhite{255, 255, 255};

// Picture data that cannot be read: a damaged file, an unsupported variant, or a file
// extension that no picture format claims.
class InvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A picture of width x height pixels in true colour. On its own it is read and written
// as a Windows bitmap file; classes for other file formats derive from it and override
// the two file operations.
class Bitmap {
public:
    Bitmap() = default;
    // A white picture; throws std::invalid_argument for a negative side.
    Bitmap(int width, int height);
    virtual ~Bitmap() = default;
    Bitmap(const Bitmap&) = default;
    Bitmap& operator=(const Bitmap&) = default;
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // Gives the picture a new size, every pixel white; throws std::invalid_argument for a
    // negative side.
    void SetSize(int width, int height);
    // Throw std::out_of_range outside the picture.
    Color Pixel(int x, int y) const;
    void SetPixel(int x, int y, Color color);

    // Takes over size and pixels of `source`, whatever class it is.
    void Assign(const Bitmap& source);
    // Same size and the same colour in every pixel.
    bool SamePixels(const Bitmap& other) const;

    // Replaces the picture with a Windows bitmap file; throws FileError or
    // InvalidGraphic and leaves the picture as it was.
    virtual void LoadFromFile(const std::string& file_name);
    // Writes a 24-bit Windows bitmap file in place of any file of that name; throws
    // FileError, and an existing file is then left as it was.
    virtual void SaveToFile(const std::string& file_name) const;

private:
    std::size_t IndexOf(int x, int y) const;

    int width_ = 0;
    int height_ = 0;
    std::vector<Color> pixels_;  // rows from the top, each from the left
};

} // namespace vistafold::platform
