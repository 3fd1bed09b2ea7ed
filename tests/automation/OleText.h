#pragma once
// Our UTF-16 strings as the system's wide strings (wchar_t on Windows) and back, for tests
// that reach the library through COM only.
#include "platform/Com.h"

#include <string>

namespace tessel::testing {

inline OLECHAR* Ole(char16_t* text)
{
    return reinterpret_cast<OLECHAR*>(text);
}
inline const OLECHAR* Ole(const char16_t* text)
{
    return reinterpret_cast<const OLECHAR*>(text);
}
inline std::u16string Text(BSTR text)
{
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text)) : std::u16string();
}

} // namespace tessel::testing
