#include "platform/SystemLocale.h"

#include <windows.h>

namespace vistafold::platform {

bool SystemLanguageReadsRightToLeft()
{
    // The reading order of the user's interface language, as the system's locale data
    // gives it: bit 123 of the locale signature's Unicode subset bits.
    LOCALESIGNATURE signature{};
    if (::GetLocaleInfoW(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), LOCALE_FONTSIGNATURE,
                         reinterpret_cast<LPWSTR>(&signature), sizeof signature / sizeof(WCHAR)) == 0)
        return false;
    return (signature.lsUsb[3] & 0x08000000u) != 0;
}

} // namespace vistafold::platform
