#pragma once
#include "platform/Bitmap.h"

#include <optional>
#include <string>
#include <string_view>

namespace vistafold {

// The small black-and-white pictures of the phones: operator logo (nol), caller-group
// graphic (ngg), NLM picture (nlm) and over-the-air bitmap (ota).
enum class NokiaPictureFormat { Nol, Ngg, Nlm, Ota };

// The format that the extension of `file_name` names, letter case ignored; none for
// any other extension or none at all.
std::optional<NokiaPictureFormat> NokiaPictureFormatOf(std::string_view file_name);

// Width and height are one byte each in every format.
inline constexpr int kNokiaPictureMaxSide = 255;
bool FitsNokiaPictureFormats(const platform::Bitmap& picture);

// What the operator logo and caller-group files carry after their pixels.
inline constexpr std::string_view kNokiaCreatorNotice = "Created with Vistafold";

// The picture in a file's bytes, every pixel pure black or pure white. Bytes shorter
// than the format's header give an empty picture; pixels beyond the bytes are white.
// Never throws for any input.
platform::Bitmap DecodeNokiaPicture(std::string_view bytes, NokiaPictureFormat format);
// The file's bytes; only pure black pixels are stored as set. None when the picture is
// larger than the format can hold.
std::optional<std::string> EncodeNokiaPicture(const platform::Bitmap& picture, NokiaPictureFormat format);

// A bitmap that reads and writes the four formats, chosen by the file name's extension,
// and any other name as a Windows bitmap.
class TNokiaGraphic : public platform::Bitmap {
public:
    // A missing file leaves the picture as it is, whatever the extension. A Nokia file
    // that cannot be read gives what was read of it; a Windows bitmap file throws.
    void LoadFromFile(const std::string& file_name) override;
    // Never throws for a Nokia format: a picture too large for it, or a file that cannot
    // be written, leaves the disk as it was (check FitsNokiaPictureFormats first to know).
    // Any other name is written as a Windows bitmap and may throw.
    void SaveToFile(const std::string& file_name) const override;
};

// The four formats enter the picture registry when a program holding this unit starts,
// and leave it when the program ends. A static library leaves the unit out of a program
// that names nothing of it, so a program that reaches the formats only through the
// registry calls this once first; further calls do nothing.
void RegisterNokiaGraphicFormats();

} // namespace vistafold
