/*
 * Runs the picture subcommands show and convert, choosing each file's format by its extension.
 * KindOf picks Nokia, BMP or PNG, Load decodes a file into a Bitmap and Encode turns one into
 * bytes. Failures are thrown as exceptions, which RunPictureCommand turns into a message and
 * status 1; bad usage gives 2.
 */
#include "tools/cli/PictureCommands.h"

#include "pictures/NokiaGraphic.h"
#include "pictures/PngImage.h"
#include "platform/Bitmap.h"
#include "platform/BmpFile.h"
#include "platform/FileBytes.h"

#include <exception>
#include <variant>

namespace vistafold {
namespace {

using platform::Bitmap;
using platform::Color;

constexpr const char* kUsage =
    "usage: vistafold picture show FILE\n"
    "       vistafold picture convert IN OUT\n"
    "Picture files: .nol .ngg .nlm .ota (Nokia, black and white, at most 255 x 255 pixels;\n"
    "only pure black is kept as black), .bmp and .png.\n";

struct WindowsBitmap {};
struct PortableNetworkGraphic {};
using FileKind = std::variant<NokiaPictureFormat, WindowsBitmap, PortableNetworkGraphic>;

// Carries a reason to RunPictureCommand's catch, which prints what().
class CommandFailure : public std::exception {
public:
    explicit CommandFailure(std::string reason) : reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

FileKind KindOf(const std::string& file_name)
{
    // Nokia formats are tried first through their own lookup; only then is the extension read.
    if (const auto nokia = NokiaPictureFormatOf(file_name))
        return *nokia;
    // '/' is searched too, so a dot in a folder name, as in "a.b/c", gives no extension. Only
    // ASCII letters are lowered, so "X.PNG" is read as PNG.
    const std::size_t cut = file_name.find_last_of("./");
    std::string extension;
    if (cut != std::string::npos && file_name[cut] == '.')
        for (char c : file_name.substr(cut + 1))
            extension.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    if (extension == "bmp")
        return WindowsBitmap{};
    if (extension == "png")
        return PortableNetworkGraphic{};
    throw CommandFailure("\"" + file_name + "\" is not a picture file this tool knows (.nol .ngg .nlm .ota .bmp .png)");
}

Bitmap Load(const std::string& file_name)
{
    // The kind is found before reading, so an unknown extension fails without opening the file.
    const FileKind kind = KindOf(file_name);
    const std::string bytes = platform::ReadFileBytes(file_name);
    if (const auto* nokia = std::get_if<NokiaPictureFormat>(&kind))
        return DecodeNokiaPicture(bytes, *nokia);
    if (std::holds_alternative<WindowsBitmap>(kind))
        return platform::DecodeBmp(bytes);
    return DecodePng(bytes);
}

std::string Encode(const Bitmap& picture, const std::string& file_name)
{
    const FileKind kind = KindOf(file_name);
    if (const auto* nokia = std::get_if<NokiaPictureFormat>(&kind)) {
        auto bytes = EncodeNokiaPicture(picture, *nokia);
        // An empty result is reported as a picture too large for the Nokia format.
        if (!bytes)
            throw CommandFailure("the picture is " + std::to_string(picture.Width()) + " x " +
                                 std::to_string(picture.Height()) + " pixels; \"" + file_name +
                                 "\" can hold at most 255 x 255");
        return std::move(*bytes);
    }
    if (std::holds_alternative<WindowsBitmap>(kind))
        return platform::EncodeBmp(picture);
    return EncodePng(picture);
}

bool IsDark(Color c)
{
    // Weighted brightness against half of 255. The weights sum to 1000, so gray (128,128,128)
    // gives 128000 and counts as light, while (127,127,127) gives 127000 and is dark.
    return 299 * c.red + 587 * c.green + 114 * c.blue < 128 * 1000;
}

std::size_t NeitherBlackNorWhite(const Bitmap& picture)
{
    std::size_t count = 0;
    // The Empty test stops the loop before any pixel of an empty picture is read.
    for (int y = 0; y < picture.Height() && !picture.Empty(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const Color c = picture.Pixel(x, y);
            // Only exact kBlack and kWhite are kept; every other colour is counted.
            count += (c != platform::kBlack && c != platform::kWhite) ? 1 : 0;
        }
    return count;
}

std::string Repeat(const char* text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Two pixel rows share one character cell: the upper half block stands for the upper
// pixel, the lower half block for the lower one. Dark pixels are drawn, light ones left
// blank, inside a frame that shows where the picture ends.
void Draw(const Bitmap& picture, std::ostream& out)
{
    out << "┌" << Repeat("─", picture.Width()) << "┐\n";
    // Rows go two at a time. For an odd height the last row has no lower pixel and is drawn as
    // light, so a height of 5 gives three text rows.
    for (int y = 0; y < picture.Height() && !picture.Empty(); y += 2) {
        out << "│";
        for (int x = 0; x < picture.Width(); ++x) {
            const bool upper = IsDark(picture.Pixel(x, y));
            const bool lower = y + 1 < picture.Height() && IsDark(picture.Pixel(x, y + 1));
            out << (upper ? (lower ? "█" : "▀") : (lower ? "▄" : " "));
        }
        out << "│\n";
    }
    out << "└" << Repeat("─", picture.Width()) << "┘\n";
}

int Show(const std::string& file_name, std::ostream& out)
{
    const Bitmap picture = Load(file_name);
    out << file_name << ": " << picture.Width() << " x " << picture.Height() << " pixels\n";
    Draw(picture, out);
    return 0;
}

int Convert(const std::string& input, const std::string& output, std::ostream& out)
{
    KindOf(output);  // an unknown target is refused before anything is read
    const Bitmap picture = Load(input);
    platform::WriteFileBytes(output, Encode(picture, output));
    out << output << ": " << picture.Width() << " x " << picture.Height() << " pixels written";
    // Only for Nokia outputs, which are black and white: a picture with 3 grey pixels adds "; 3
    // pixels neither black nor white became white".
    if (std::holds_alternative<NokiaPictureFormat>(KindOf(output)))
        if (const std::size_t lost = NeitherBlackNorWhite(picture))
            out << "; " << lost << " pixels neither black nor white became white";
    out << "\n";
    return 0;
}

} // namespace

int RunPictureCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() == 1 && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    // Exactly two words for show and three for convert; anything else, including a known verb with
    // the wrong count, prints the usage and returns 2.
    const bool show = args.size() == 2 && args[0] == "show";
    const bool convert = args.size() == 3 && args[0] == "convert";
    if (!show && !convert) {
        err << kUsage;
        return 2;
    }
    try {
        return show ? Show(args[1], out) : Convert(args[1], args[2], out);
    } catch (const std::exception& failure) {
        err << "vistafold picture: " << failure.what() << "\n";
        return 1;
    }
}

} // namespace vistafold
