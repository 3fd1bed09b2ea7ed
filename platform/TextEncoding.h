#pragma once
#include <string>
#include <string_view>

namespace vistafold {

// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD, so that any name a
// phone sends turns into valid text.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. Bytes that do not form a character (a stray continuation byte, a
// truncated or overlong sequence, an encoded surrogate) each become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace vistafold
