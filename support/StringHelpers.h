#pragma once
#include <string>
#include <string_view>

namespace vistafold {

// The text with every occurrence of `c` removed (compared byte for byte).
std::string RemoveChar(std::string_view text, char c);

// UTF-16 big-endian code units up to the first zero unit or the end; a last odd byte
// is ignored, surrogates are kept as they are.
std::u16string DecodeUtf16BE(std::string_view bytes);

} // namespace vistafold
