#pragma once
#include "platform/Bitmap.h"

#include <string>
#include <string_view>

namespace vistafold::platform {

// Reads a Windows bitmap file: uncompressed, 1, 4, 8, 16, 24 or 32 bits per pixel,
// with its palette or colour masks, rows stored bottom-up or top-down. Throws
// InvalidGraphic, with the reason, for anything else and for damaged data.
Bitmap DecodeBmp(std::string_view bytes);

// The picture as a 24-bit bottom-up Windows bitmap file.
std::string EncodeBmp(const Bitmap& picture);

} // namespace vistafold::platform
