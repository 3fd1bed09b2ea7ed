/*
 * Reads and writes the phones' four small black-and-white picture formats as byte strings, and
 * adds them to the platform's file-format registry. DecodeNokiaPicture gets a format's header
 * layout from LayoutOf and makes a bitmap from the width and height bytes there. It then paints
 * black pixels, either from one text character per pixel (nol, ngg) or from packed bits, which are
 * row-aligned for nlm and run on continuously for ota. EncodeNokiaPicture writes a fixed header
 * and then the pixels through TextPixels or PackBits. TNokiaGraphic picks the format from the file
 * extension and hands any other name to the plain bitmap loader and saver.
 */
#include "pictures/NokiaGraphic.h"

#include "platform/FileBytes.h"
#include "platform/PictureFormats.h"
#include "support/StringHelpers.h"

#include <cstdint>

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::kBlack;

// Where a format's header ends and the offsets of its one-byte width and height; these must match
// the offsets EncodeNokiaPicture writes, e.g. the NLM header is 10 bytes with width at 7 and
// height at 8.
struct HeaderLayout {
    std::size_t size;
    std::size_t width_at;
    std::size_t height_at;
};

HeaderLayout LayoutOf(NokiaPictureFormat format)
{
    switch (format) {
    case NokiaPictureFormat::Nol: return {20, 10, 12};
    case NokiaPictureFormat::Ngg: return {16, 6, 8};
    case NokiaPictureFormat::Nlm: return {10, 7, 8};
    case NokiaPictureFormat::Ota: return {4, 1, 2};
    }
    return {0, 0, 0};
}

// Bits of one row in the NLM layout, where each row starts on a fresh byte.
std::size_t RowAlignedStride(int width)
{
    // Width rounded up to a multiple of 8: 72 stays 72 and 78 becomes 80, so the padding bits at
    // the end of each row are stepped over.
    return width % 8 == 0 ? static_cast<std::size_t>(width) : (static_cast<std::size_t>(width) / 8 + 1) * 8;
}

bool IsSet(const Bitmap& picture, int x, int y)
{
    return picture.Pixel(x, y) == kBlack;
}

// One character per pixel, row by row, and only '1' paints black; reading stops after width times
// height characters, so the creator notice behind the pixels is never taken for pixels.
void PaintTextPixels(Bitmap& picture, std::string_view pixels)
{
    std::size_t k = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x, ++k)
            if (k < pixels.size() && pixels[k] == '1')
                picture.SetPixel(x, y, kBlack);
}

void PaintPackedBits(Bitmap& picture, std::string_view bits, bool row_aligned)
{
    const std::size_t stride = row_aligned ? RowAlignedStride(picture.Width()) : static_cast<std::size_t>(picture.Width());
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            // Bit index of pixel (x, y), most significant bit first within each byte: with stride
            // 80, pixel (3, 1) is bit 83, which is byte 10 shifted right by 4. Bits past the end
            // of the data leave the pixel as it was constructed.
            const std::size_t bit = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
            if (bit / 8 < bits.size() && (static_cast<unsigned char>(bits[bit / 8]) >> (7 - bit % 8) & 1) != 0)
                picture.SetPixel(x, y, kBlack);
        }
}

// Inverse of PaintPackedBits for the same stride: pixels are shifted in one bit at a time, and a
// byte is written each time eight are held.
std::string PackBits(const Bitmap& picture, bool row_aligned)
{
    std::string packed;
    unsigned accumulator = 0;
    int held = 0;
    const auto flush = [&] {
        // A partial byte is left-aligned and padded with zeros: three held bits 101 become
        // 10100000.
        packed.push_back(static_cast<char>(accumulator << (8 - held)));
        accumulator = 0;
        held = 0;
    };
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            accumulator = (accumulator << 1) | (IsSet(picture, x, y) ? 1u : 0u);
            if (++held == 8)
                flush();
        }
        // NLM ends each row on a byte boundary; OTA runs the rows together, so only its last byte
        // is padded.
        if (row_aligned && held > 0)
            flush();
    }
    if (held > 0)
        flush();
    return packed;
}

std::string TextPixels(const Bitmap& picture)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height()));
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            text.push_back(IsSet(picture, x, y) ? '1' : '0');
    return text;
}

// Built from a list of byte values so that zero bytes inside a header are kept.
std::string Bytes(std::initializer_list<std::uint8_t> values)
{
    std::string bytes;
    for (std::uint8_t v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

// Registers the four extensions when constructed and unregisters the class when destroyed at
// program exit. Copying is deleted, so only the one static instance in RegisterNokiaGraphicFormats
// does either.
struct FormatRegistration {
    FormatRegistration()
    {
        platform::RegisterFileFormat<TNokiaGraphic>("nol", "Nokia Operator Logo");
        platform::RegisterFileFormat<TNokiaGraphic>("ngg", "Nokia Group Graphic");
        platform::RegisterFileFormat<TNokiaGraphic>("nlm", "NLM graphic");
        platform::RegisterFileFormat<TNokiaGraphic>("ota", "Over The Air graphic");
    }
    ~FormatRegistration() { platform::UnregisterGraphicClass<TNokiaGraphic>(); }
    FormatRegistration(const FormatRegistration&) = delete;
    FormatRegistration& operator=(const FormatRegistration&) = delete;
};

} // namespace

std::optional<NokiaPictureFormat> NokiaPictureFormatOf(std::string_view file_name)
{
    // The extension is whatever follows the last dot, but only when no slash comes after that dot:
    // "pics/logo.nol" gives NOL, while "pics.v2/logo" gives none.
    const std::size_t cut = file_name.find_last_of("./");
    std::string extension;
    if (cut != std::string_view::npos && file_name[cut] == '.')
        for (char c : file_name.substr(cut))
            extension.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    // The cut substring still starts with the dot, which is dropped here before the comparisons.
    extension = RemoveChar(extension, '.');
    if (extension == "NOL")
        return NokiaPictureFormat::Nol;
    if (extension == "NGG")
        return NokiaPictureFormat::Ngg;
    if (extension == "NLM")
        return NokiaPictureFormat::Nlm;
    if (extension == "OTA")
        return NokiaPictureFormat::Ota;
    return std::nullopt;
}

bool FitsNokiaPictureFormats(const Bitmap& picture)
{
    return picture.Width() <= kNokiaPictureMaxSide && picture.Height() <= kNokiaPictureMaxSide;
}

Bitmap DecodeNokiaPicture(std::string_view bytes, NokiaPictureFormat format)
{
    const HeaderLayout header = LayoutOf(format);
    // Fewer bytes than the header give a default-constructed picture before any width or height
    // byte is read.
    if (bytes.size() < header.size)
        return Bitmap();
    // Width and height are read as single unsigned bytes, so each lies in 0..255.
    Bitmap picture(static_cast<unsigned char>(bytes[header.width_at]), static_cast<unsigned char>(bytes[header.height_at]));
    const std::string_view pixels = bytes.substr(header.size);
    switch (format) {
    case NokiaPictureFormat::Nol:
    case NokiaPictureFormat::Ngg: PaintTextPixels(picture, pixels); break;
    case NokiaPictureFormat::Nlm: PaintPackedBits(picture, pixels, true); break;
    case NokiaPictureFormat::Ota: PaintPackedBits(picture, pixels, false); break;
    }
    return picture;
}

std::optional<std::string> EncodeNokiaPicture(const Bitmap& picture, NokiaPictureFormat format)
{
    if (!FitsNokiaPictureFormats(picture))
        return std::nullopt;
    // The size check above keeps these casts from wrapping; a width of 300, for example, would
    // otherwise be stored as 44.
    const auto w = static_cast<std::uint8_t>(picture.Width());
    const auto h = static_cast<std::uint8_t>(picture.Height());
    switch (format) {
    case NokiaPictureFormat::Nol:
        // The operator code is always written as 250/1: the files carry no real one.
        return Bytes({'N', 'O', 'L', 0x00, 0x01, 0x00, 0xFA, 0x00, 0x01, 0x00, w, 0x00, h, 0x00, 0x01, 0x00, 0x01, 0x00,
                      ';', 0x00}) +
               TextPixels(picture) + std::string(kNokiaCreatorNotice);
    case NokiaPictureFormat::Ngg:
        return Bytes({'N', 'G', 'G', 0x00, 0x01, 0x00, w, 0x00, h, 0x00, 0x01, 0x00, 0x01, 0x00, 'I', 0x00}) +
               TextPixels(picture) + std::string(kNokiaCreatorNotice);
    case NokiaPictureFormat::Nlm:
        return Bytes({'N', 'L', 'M', ' ', 0x01, 0x01, 0x00, w, h, 0x01}) + PackBits(picture, true);
    case NokiaPictureFormat::Ota:
        return Bytes({0x00, w, h, 0x01}) + PackBits(picture, false);
    }
    return std::nullopt;
}

void TNokiaGraphic::LoadFromFile(const std::string& file_name)
{
    if (!platform::FileExists(file_name))
        return;
    const auto format = NokiaPictureFormatOf(file_name);
    if (!format) {
        Bitmap::LoadFromFile(file_name);
        return;
    }
    std::string bytes;
    try {
        platform::ReadFileBytes(file_name, bytes);
    } catch (const platform::FileError&) {
        // The picture is made of what could be read, as far as it goes.
    }
    // Bytes shorter than the format's header, including none at all, decode to the empty picture,
    // and that replaces the current one.
    Assign(DecodeNokiaPicture(bytes, *format));
}

void TNokiaGraphic::SaveToFile(const std::string& file_name) const
{
    const auto format = NokiaPictureFormatOf(file_name);
    if (!format) {
        Bitmap::SaveToFile(file_name);
        return;
    }
    // A picture too large for the format returns here, before the file is opened.
    const auto bytes = EncodeNokiaPicture(*this, *format);
    if (!bytes)
        return;
    try {
        platform::WriteFileBytes(file_name, *bytes);
    } catch (const platform::FileError&) {
        // Saving a Nokia picture reports nothing; the write is all or nothing, so the
        // disk keeps what it had.
    }
}

void RegisterNokiaGraphicFormats()
{
    // A function-local static is constructed on the first call only, so repeated calls, including
    // the one made at start-up, register just once.
    static FormatRegistration registration;
}

namespace {
// Registers the formats as the program starts whenever this unit is part of it.
[[maybe_unused]] const bool registered_at_start = (RegisterNokiaGraphicFormats(), true);
} // namespace

} // namespace vistafold
