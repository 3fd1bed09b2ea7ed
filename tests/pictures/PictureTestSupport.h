/*
 * Shared helpers for the picture tests: a temporary folder that builds file paths as strings,
 * whole-file binary reads and writes, a byte string from integers, and conversion between pictures
 * and '#'/'.' row text.
 */
#pragma once
#include "platform/Bitmap.h"
#include "tests/TemporaryDirectory.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace vistafold::testing {

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir : public TemporaryDirectory {
public:
    TempDir() : TemporaryDirectory("vf-pictures-") {}
    // Returns a string so that tests can add text to a path and pass it where a file name string
    // is expected.
    std::string operator/(const std::string& name) const { return (Path() / name).string(); }
};

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads every byte in binary mode, so nothing is translated; a file that cannot be opened
    // gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes.push_back(static_cast<char>(v));
    return bytes;
}

// '#' is black, '.' white; every row as long as the first.
inline platform::Bitmap PictureFromRows(const std::vector<std::string>& rows)
{
    // The width comes from the first row and the height from the row count; no rows give a 0 x 0
    // bitmap, and any character other than '#' is white.
    platform::Bitmap picture(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            picture.SetPixel(x, y, rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#' ? platform::kBlack
                                                                                                      : platform::kWhite);
    return picture;
}

// '#' for black, '.' for white, '?' for any other colour: a failure shows the picture.
inline std::string RowsOf(const platform::Bitmap& picture)
{
    std::string text;
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const auto c = picture.Pixel(x, y);
            text.push_back(c == platform::kBlack ? '#' : c == platform::kWhite ? '.' : '?');
        }
        text.push_back('\n');
    }
    return text;
}

} // namespace vistafold::testing
