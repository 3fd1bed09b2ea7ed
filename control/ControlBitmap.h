#pragma once
#include <string_view>

namespace vistafold {

// The Windows bitmap file that the control paints of itself (24 by 24, 16 colours).
std::string_view ControlBitmapBytes();

} // namespace vistafold
