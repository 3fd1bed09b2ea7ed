/*
 * Converts between bitmap-file bytes and Bitmap. DecodeBmp checks the signature, lets ReadLayout
 * turn the header into a Layout (size, row order, depth, palette or channel masks), checks the
 * pixel data is long enough, then unpacks every pixel through the palette, the 24-bit byte order
 * or the masks. Header reads go through LittleEndianReader, which throws at the end of the bytes,
 * while the pixel loop reads through a raw pointer once Holds has covered the data. EncodeBmp
 * always writes an uncompressed 24-bit file with rows from the bottom.
 */
#include "platform/BmpFile.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

namespace vistafold::platform {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kCoreHeaderSize = 12;
constexpr std::size_t kInfoHeaderSize = 40;

// Values of the header's compression field; 4 and 5 are rejected further down as unsupported
// methods.
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

// Never returns, so callers can use it where a value would be needed.
[[noreturn]] void Damaged(const std::string& reason)
{
    throw InvalidGraphic("Invalid bitmap file: " + reason);
}

class LittleEndianReader {
public:
    explicit LittleEndianReader(std::string_view bytes) : bytes_(bytes) {}

    std::uint32_t U8(std::size_t offset) const { return Byte(offset); }
    // Bytes are combined lowest first; each byte goes through the bounds check in Byte.
    std::uint32_t U16(std::size_t offset) const { return Byte(offset) | Byte(offset + 1) << 8; }
    std::uint32_t U32(std::size_t offset) const { return U16(offset) | U16(offset + 2) << 16; }
    std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
    // Written as a subtraction so that offset + count cannot overflow.
    bool Holds(std::uint64_t offset, std::uint64_t count) const
    {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }

private:
    std::uint32_t Byte(std::size_t offset) const
    {
        if (offset >= bytes_.size())
            Damaged("the file ends inside its header");
        return static_cast<unsigned char>(bytes_[offset]);
    }

    std::string_view bytes_;
};

// One colour channel that a mask cuts out of a 16- or 32-bit pixel.
class Channel {
public:
    Channel() = default;
    // A zero mask leaves the channel empty, and Of then gives 0.
    explicit Channel(std::uint32_t mask) : mask_(mask)
    {
        if (mask == 0)
            return;
        shift_ = std::countr_zero(mask);
        bits_ = std::popcount(mask);
        // The mask shifted down must be a solid run of ones. Example: 0x7C00 has shift 10 and 5
        // bits, and 0x7C00 >> 10 is 0x1F = (1 << 5) - 1. A 32-bit mask is special-cased because 1u
        // << 32 is undefined.
        if ((mask >> shift_) != (bits_ == 32 ? 0xFFFFFFFFu : (1u << bits_) - 1))
            Damaged("a colour mask is not one run of bits");
    }

    std::uint8_t Of(std::uint32_t pixel) const
    {
        if (bits_ == 0)
            return 0;
        const std::uint32_t value = (pixel & mask_) >> shift_;
        // Eight or more bits keep the top eight, so a mask of 0xFF0000 gives the byte unchanged.
        if (bits_ >= 8)
            return static_cast<std::uint8_t>(value >> (bits_ - 8));
        // Fewer bits are stretched over 0..255: a 5-bit 31 gives 255 and 16 gives 16 * 255 / 31 =
        // 131.
        return static_cast<std::uint8_t>(value * 255 / ((1u << bits_) - 1));
    }

private:
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    int bits_ = 0;
};

struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool top_down = false;
    unsigned bits_per_pixel = 0;
    std::vector<Color> palette;
    Channel red, green, blue;
};

std::vector<Color> ReadPalette(const LittleEndianReader& in, std::size_t offset, std::uint32_t count,
                               std::size_t entry_size)
{
    // Entry count times entry size is computed in 64 bits before Holds checks it.
    if (!in.Holds(offset, std::uint64_t{count} * entry_size))
        Damaged("the file ends inside its palette");
    std::vector<Color> palette;
    palette.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = offset + i * entry_size;
        // Entries are stored blue, green, red, with a fourth byte skipped in 4-byte entries.
        palette.push_back({static_cast<std::uint8_t>(in.U8(at + 2)), static_cast<std::uint8_t>(in.U8(at + 1)),
                           static_cast<std::uint8_t>(in.U8(at))});
    }
    return palette;
}

Layout ReadLayout(const LittleEndianReader& in)
{
    // The size of the header that follows the 14-byte file header decides which layout to read.
    const std::uint32_t header_size = in.U32(kFileHeaderSize);
    Layout layout;
    std::uint32_t compression = kUncompressed;
    std::uint32_t colors_used = 0;
    std::size_t palette_offset = kFileHeaderSize + header_size;
    std::size_t palette_entry_size = 4;

    if (header_size == kCoreHeaderSize) {
        // The 12-byte header has unsigned 16-bit sides and always stores rows bottom-up.
        layout.width = in.U16(kFileHeaderSize + 4);
        layout.height = in.U16(kFileHeaderSize + 6);
        layout.bits_per_pixel = in.U16(kFileHeaderSize + 10);
        palette_entry_size = 3;
    } else if (header_size == kInfoHeaderSize || header_size == 52 || header_size == 56 || header_size == 108 ||
               header_size == 124) {
        layout.width = in.I32(kFileHeaderSize + 4);
        const std::int32_t height = in.I32(kFileHeaderSize + 8);
        // Refused because negating this value would not fit in 32 bits.
        if (height == INT32_MIN)
            Damaged("the height is out of range");
        // A negative height means the rows are stored from the top.
        layout.top_down = height < 0;
        layout.height = height < 0 ? -std::int64_t{height} : height;
        layout.bits_per_pixel = in.U16(kFileHeaderSize + 14);
        compression = in.U32(kFileHeaderSize + 16);
        colors_used = in.U32(kFileHeaderSize + 32);
        if (compression == kBitFields || compression == kAlphaBitFields) {
            // The masks follow a plain info header; longer headers hold them at the same place.
            const std::size_t masks = kFileHeaderSize + kInfoHeaderSize;
            if (header_size == kInfoHeaderSize)
                palette_offset += compression == kBitFields ? 12 : 16;
            layout.red = Channel(in.U32(masks));
            layout.green = Channel(in.U32(masks + 4));
            layout.blue = Channel(in.U32(masks + 8));
        }
    } else {
        Damaged("unknown header size " + std::to_string(header_size));
    }

    if (layout.width < 0)
        Damaged("the width is negative");
    const unsigned bpp = layout.bits_per_pixel;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        Damaged(std::to_string(bpp) + " bits per pixel are not supported");
    if (compression == kRle8 || compression == kRle4)
        Damaged("run-length compressed bitmaps are not supported");
    if (compression != kUncompressed && compression != kBitFields && compression != kAlphaBitFields)
        Damaged("compression method " + std::to_string(compression) + " is not supported");
    // Colour masks are read only for 16 and 32 bits per pixel, so any other depth with masks is
    // refused.
    if (compression != kUncompressed && bpp != 16 && bpp != 32)
        Damaged("colour masks need 16 or 32 bits per pixel");

    if (bpp <= 8) {
        const std::uint32_t most = 1u << bpp;
        // A count of 0 means the full 2^bpp entries; more than that could never be named by a
        // pixel.
        if (colors_used > most)
            Damaged("the palette has more colours than the pixels can name");
        layout.palette = ReadPalette(in, palette_offset, colors_used == 0 ? most : colors_used, palette_entry_size);
    } else if (compression == kUncompressed && bpp == 16) {
        // Default masks for uncompressed 16-bit pixels: five bits per channel, top bit unused.
        layout.red = Channel(0x7C00);
        layout.green = Channel(0x03E0);
        layout.blue = Channel(0x001F);
    } else if (compression == kUncompressed && bpp == 32) {
        // For uncompressed 32-bit pixels the top byte is not read.
        layout.red = Channel(0xFF0000);
        layout.green = Channel(0x00FF00);
        layout.blue = Channel(0x0000FF);
    }
    return layout;
}

} // namespace

Bitmap DecodeBmp(std::string_view bytes)
{
    const LittleEndianReader in(bytes);
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M')
        Damaged("it does not begin with \"BM\"");
    const std::uint32_t pixel_offset = in.U32(10);
    const Layout layout = ReadLayout(in);
    // Bitmap takes int sides, so anything larger is refused before the cast.
    if (layout.width > INT_MAX || layout.height > INT_MAX)
        Damaged("the picture is too large");

    const std::uint64_t row_bits = static_cast<std::uint64_t>(layout.width) * layout.bits_per_pixel;
    // Rows are padded to whole 4-byte words: width 5 at 24 bits is 120 bits, (120 + 31) / 32 * 4 =
    // 16 bytes.
    const std::uint64_t stride = (row_bits + 31) / 32 * 4;
    // Some writers leave out the padding of the last row.
    const std::uint64_t needed = layout.height == 0 ? 0 : stride * static_cast<std::uint64_t>(layout.height - 1) + (row_bits + 7) / 8;
    if (!in.Holds(pixel_offset, needed))
        Damaged("the pixel data is shorter than the picture needs");

    Bitmap picture(static_cast<int>(layout.width), static_cast<int>(layout.height));
    // With a side of 0 there are no pixels to read.
    if (picture.Empty())
        return picture;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + pixel_offset;
    const unsigned bpp = layout.bits_per_pixel;
    for (int y = 0; y < picture.Height(); ++y) {
        // Bottom-up files keep the picture's last row first.
        const int stored_row = layout.top_down ? y : picture.Height() - 1 - y;
        const unsigned char* row = data + static_cast<std::uint64_t>(stored_row) * stride;
        for (int x = 0; x < picture.Width(); ++x) {
            Color color;
            if (bpp <= 8) {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bpp;
                // Pixels are packed from the high bit down: at 4 bits, x = 3 starts at bit 12, so
                // byte 1 is shifted by 8 - 4 - 4 = 0 and its low four bits are kept.
                const unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A palette read from colors_used can be shorter than the pixel bits allow, so
                // each index is checked.
                if (index >= layout.palette.size())
                    Damaged("a pixel names colour " + std::to_string(index) + " of a palette of " +
                            std::to_string(layout.palette.size()));
                color = layout.palette[index];
            } else if (bpp == 24) {
                const unsigned char* p = row + static_cast<std::size_t>(x) * 3;
                // Stored as blue, green, red.
                color = {p[2], p[1], p[0]};
            } else {
                const unsigned char* p = row + static_cast<std::size_t>(x) * (bpp / 8);
                // 16- and 32-bit pixels are read little-endian and passed through the three masks.
                std::uint32_t value = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
                if (bpp == 32)
                    value |= static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
                color = {layout.red.Of(value), layout.green.Of(value), layout.blue.Of(value)};
            }
            picture.SetPixel(x, y, color);
        }
    }
    return picture;
}

std::string EncodeBmp(const Bitmap& picture)
{
    const std::uint64_t stride = (static_cast<std::uint64_t>(picture.Width()) * 3 + 3) / 4 * 4;
    const std::uint64_t image_size = stride * static_cast<std::uint64_t>(picture.Height());
    const std::uint64_t file_size = kFileHeaderSize + kInfoHeaderSize + image_size;
    // The header's file-size field has only 32 bits.
    if (file_size > UINT32_MAX)
        throw InvalidGraphic("The picture is too large for a bitmap file");

    std::string out;
    out.reserve(static_cast<std::size_t>(file_size));
    const auto put16 = [&](std::uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8 & 0xFF));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out += "BM";
    put32(static_cast<std::uint32_t>(file_size));
    put32(0);  // reserved
    put32(kFileHeaderSize + kInfoHeaderSize);
    put32(kInfoHeaderSize);
    put32(static_cast<std::uint32_t>(picture.Width()));
    // A positive height marks bottom-up rows, which is why the loop below starts at the last row.
    put32(static_cast<std::uint32_t>(picture.Height()));  // positive: bottom-up rows
    put16(1);                                              // planes
    put16(24);
    put32(kUncompressed);
    put32(static_cast<std::uint32_t>(image_size));
    put32(2835);  // 72 dots per inch, in dots per metre
    put32(2835);
    put32(0);  // colours used: no palette
    put32(0);  // important colours: all
    if (picture.Empty())
        return out;  // a side of 0 leaves no rows to write, however many the other side counts
    // Example: width 5 takes 15 bytes, the stride is 16, so each row gets one zero byte.
    const std::size_t padding = static_cast<std::size_t>(stride - static_cast<std::uint64_t>(picture.Width()) * 3);
    for (int y = picture.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const Color c = picture.Pixel(x, y);
            out.push_back(static_cast<char>(c.blue));
            out.push_back(static_cast<char>(c.green));
            out.push_back(static_cast<char>(c.red));
        }
        out.append(padding, '\0');
    }
    return out;
}

} // namespace vistafold::platform
