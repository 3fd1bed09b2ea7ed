#pragma once
// UTF-16 and UTF-8 within the layer (an unpaired surrogate becomes U+FFFD).
#include <string>
#include <string_view>

namespace vistafold::com {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

} // namespace vistafold::com
