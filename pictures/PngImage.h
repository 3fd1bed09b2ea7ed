#pragma once
#include "platform/Bitmap.h"

#include <string>
#include <string_view>

namespace vistafold {

// The largest picture a PNG file may hold here (width x height); Nokia pictures and
// phone screens are far smaller, and the limit keeps a tiny file from asking for
// gigabytes.
inline constexpr unsigned long kPngMaxPixels = 1ul << 24;

// Reads a PNG file of any colour type and depth into exact 8-bit colours; transparent
// parts are laid on white. Throws platform::InvalidGraphic with the reason.
platform::Bitmap DecodePng(std::string_view bytes);

// The picture as an 8-bit RGB PNG file. Throws platform::InvalidGraphic for an empty
// picture, which PNG cannot hold.
std::string EncodePng(const platform::Bitmap& picture);

} // namespace vistafold
