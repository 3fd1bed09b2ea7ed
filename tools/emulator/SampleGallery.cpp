/*
 * Builds the sample gallery in memory: a fixed list of folders and files whose contents come from
 * small generators for bitmap, over-the-air bitmap, MIDI and speech-clip layouts. Each generator
 * returns a whole file as a std::string, writing its integer fields through the two byte-order
 * helpers. SampleGalleryObjects runs them all on its first call and keeps the result.
 */
#include "tools/emulator/SampleGallery.h"

#include <cstdint>

namespace vistafold::emulator {

namespace {

// Appends the low `bytes` bytes of value, least significant first: 0x12345678 with 2 gives 0x78,
// 0x34.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutBigEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string BitmapHeader(int width, int height, int bits, std::uint32_t palette_bytes, std::uint32_t pixel_bytes)
{
    std::string out = "BM";
    // Pixel data starts after the 14-byte and 40-byte headers and the palette: for
    // MonochromeLogo(72, 14), 14 + 40 + 8 = 62, and the file size written next is 62 + 168 = 230.
    const std::uint32_t offset = 14 + 40 + palette_bytes;
    PutLittleEndian(out, offset + pixel_bytes, 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, offset, 4);
    PutLittleEndian(out, 40, 4);
    PutLittleEndian(out, static_cast<std::uint32_t>(width), 4);
    PutLittleEndian(out, static_cast<std::uint32_t>(height), 4);
    PutLittleEndian(out, 1, 2);
    PutLittleEndian(out, static_cast<std::uint32_t>(bits), 2);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, pixel_bytes, 4);
    PutLittleEndian(out, 2835, 4);
    PutLittleEndian(out, 2835, 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, 0, 4);
    return out;
}

// A black-and-white logo: a frame with a diagonal across it.
std::string MonochromeLogo(int width, int height)
{
    // Rows are padded to whole 32-bit words: width 72 gives (72 + 31) / 32 * 4 = 12 bytes.
    const int stride = (width + 31) / 32 * 4;
    std::string out = BitmapHeader(width, height, 1, 8, static_cast<std::uint32_t>(stride * height));
    out += std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8);
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<std::size_t>(stride), '\0');
        for (int x = 0; x < width; ++x) {
            // Integer division lets neighbouring x share one y, so the diagonal stays connected
            // when width is at least height: at 72 x 14, x = 36 to 41 all land on y = 7.
            const bool ink = x == 0 || y == 0 || x == width - 1 || y == height - 1 || x * height / width == y;
            // The leftmost pixel of a byte is its high bit: x = 10 sets 0x20 in byte 1.
            if (ink)
                row[static_cast<std::size_t>(x / 8)] = static_cast<char>(row[static_cast<std::size_t>(x / 8)] | (0x80 >> (x % 8)));
        }
        out += row;
    }
    return out;
}

// A colour picture: a vertical gradient from warm to dark, with a sun.
std::string ColourPicture(int width, int height, int seed)
{
    // Three bytes a pixel, rounded up to a multiple of four: width 64 gives 192.
    const int stride = (width * 3 + 3) / 4 * 4;
    std::string out = BitmapHeader(width, height, 24, 0, static_cast<std::uint32_t>(stride * height));
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<std::size_t>(stride), '\0');
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 3;
            // The sun is a disc of radius height / 6 around (width / 2, height / 3): for 64 x 48,
            // radius 8 around (32, 16).
            const bool sun = dx * dx + dy * dy < (height / 6) * (height / 6);
            const auto r = static_cast<char>(sun ? 255 : 255 * y / height);
            // seed shifts green and blue, and the mask wraps them into a byte: with seed 2 at y =
            // 0, blue is (255 + 26) & 0xFF = 25.
            const auto g = static_cast<char>(sun ? 230 : (128 * y / height + seed * 7) & 0xFF);
            const auto b = static_cast<char>(sun ? 80 : (255 - 255 * y / height + seed * 13) & 0xFF);
            row[static_cast<std::size_t>(x * 3)] = b;
            row[static_cast<std::size_t>(x * 3 + 1)] = g;
            row[static_cast<std::size_t>(x * 3 + 2)] = r;
        }
        out += row;
    }
    return out;
}

// An over-the-air bitmap of the operator-logo size, 72 x 14.
std::string OperatorLogo()
{
    std::string out("\x00\x48\x0E\x01", 4);
    // 14 rows of 9 bytes, 72 one-bit pixels each; even rows alternate 0xAA, 0x55 and odd rows
    // 0x55, 0xAA.
    for (int y = 0; y < 14; ++y)
        for (int byte = 0; byte < 9; ++byte)
            out.push_back(static_cast<char>((y % 2 == 0) ? 0xAA >> (byte % 2) : 0x55 << (byte % 2)));
    return out;
}

// A single-track MIDI file playing the notes in turn.
std::string Tune(const std::vector<int>& notes, int ticks_per_note)
{
    std::string track;
    track += std::string("\x00\xC0\x50", 3);  // a square lead, as phones play it
    for (const int note : notes) {
        track += std::string("\x00\x90", 2);
        track.push_back(static_cast<char>(note));
        track.push_back(static_cast<char>(0x64));
        // These two bytes split ticks_per_note into its high seven bits with the top bit set and
        // its low seven bits: 48 gives 0x80, 0x30; two bytes hold only values below 16384.
        track.push_back(static_cast<char>(0x80 | (ticks_per_note >> 7)));
        track.push_back(static_cast<char>(ticks_per_note & 0x7F));
        track.push_back(static_cast<char>(0x80));
        track.push_back(static_cast<char>(note));
        track.push_back(static_cast<char>(0x40));
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    // The header is written after the track, whose byte count its length field needs.
    std::string out = "MThd";
    PutBigEndian(out, 6, 4);
    PutBigEndian(out, 0, 2);
    PutBigEndian(out, 1, 2);
    PutBigEndian(out, 96, 2);
    out += "MTrk";
    PutBigEndian(out, static_cast<std::uint32_t>(track.size()), 4);
    return out + track;
}

// A sound clip in the narrow-band speech format: one second of comfort noise frames.
std::string SpeechClip()
{
    std::string out = "#!AMR\n";
    // 50 frames of one header byte and 31 filler bytes: 6 + 50 * 32 = 1606 bytes in all.
    for (int frame = 0; frame < 50; ++frame) {
        out.push_back(static_cast<char>(0x3C));
        for (int i = 0; i < 31; ++i)
            out.push_back(static_cast<char>((frame * 31 + i) * 37 & 0xFF));
    }
    return out;
}

std::vector<int> RingTune(int bars)
{
    std::vector<int> notes;
    for (int bar = 0; bar < bars; ++bar)
        for (const int note : {76, 74, 66, 68, 73, 71, 62, 64, 71, 69, 61, 64, 69})
            notes.push_back(note + (bar % 3) - 1);
    return notes;
}

platform::DateTimeParts Date(int year, int month, int day, int hour, int minute, int second)
{
    return {year, month, day, hour, minute, second, 0};
}

} // namespace

const std::vector<SampleObject>& SampleGalleryObjects()
{
    // Built on the first call only and shared by every later one.
    static const std::vector<SampleObject> objects = {
        {u"/Graphics", true, {}, Date(2003, 8, 14, 9, 0, 0)},
        {u"/Graphics/logo.bmp", false, MonochromeLogo(72, 14), Date(2003, 8, 14, 9, 12, 30)},
        {u"/Graphics/operator.ota", false, OperatorLogo(), Date(2003, 8, 15, 18, 5, 0)},
        {u"/Graphics/Sunset.bmp", false, ColourPicture(64, 48, 1), Date(2003, 9, 2, 20, 41, 7)},
        {u"/Tones", true, {}, Date(2003, 8, 14, 9, 0, 0)},
        {u"/Tones/Beep.mid", false, Tune({81, 0x45}, 48), Date(2003, 8, 14, 9, 20, 0)},
        {u"/Tones/Ring ring.mid", false, Tune(RingTune(8), 24), Date(2003, 10, 1, 7, 30, 0)},
        {u"/Tones/Alarm.amr", false, SpeechClip(), Date(2003, 11, 11, 6, 45, 0)},
        {u"/Photos", true, {}, Date(2003, 8, 14, 9, 0, 0)},
        {u"/Photos/Z\u00FCrich 2003", true, {}, Date(2003, 12, 24, 16, 0, 0)},
        {u"/Photos/Z\u00FCrich 2003/Lake.bmp", false, ColourPicture(32, 24, 2), Date(2003, 12, 24, 16, 2, 11)},
        {u"/Received files", true, {}, Date(2003, 8, 14, 9, 0, 0)},
    };
    return objects;
}

} // namespace vistafold::emulator
