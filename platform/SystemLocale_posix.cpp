/*
 * Reads the language code from the first non-empty locale variable and matches it against a fixed
 * list of right-to-left languages.
 */
#include "platform/SystemLocale.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace vistafold::platform {
namespace {

// The language of the messages locale as the environment names it ("he_IL.UTF-8" → "he").
std::string_view LocaleLanguage()
{
    // The variables are checked in POSIX precedence, and one that is set but empty is skipped:
    // with LC_ALL empty and LANG=he_IL, the result is "he".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            std::string_view text(value);
            return text.substr(0, text.find_first_of("_.@"));
        }
    }
    return {};
}

} // namespace

bool SystemLanguageReadsRightToLeft()
{
    static constexpr std::array<std::string_view, 11> kRightToLeftLanguages = {
        "ar", "fa", "he", "iw", "ur", "yi", "ps", "sd", "ug", "ckb", "dv"};
    // Matching is exact and case sensitive, so "C", "POSIX" or no variable at all (an empty
    // language) give false.
    const std::string_view language = LocaleLanguage();
    for (std::string_view rtl : kRightToLeftLanguages)
        if (language == rtl)
            return true;
    return false;
}

} // namespace vistafold::platform
