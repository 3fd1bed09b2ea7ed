#include "platform/CustomControl.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace vistafold::platform {
namespace {

std::optional<bool>& SystemOverride()
{
    static std::optional<bool> value;
    return value;
}

// The language of the messages locale as the environment names it ("he_IL.UTF-8" → "he").
std::string_view LocaleLanguage()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            std::string_view text(value);
            return text.substr(0, text.find_first_of("_.@"));
        }
    }
    return {};
}

bool LocaleReadsRightToLeft()
{
    static constexpr std::array<std::string_view, 11> kRightToLeftLanguages = {
        "ar", "fa", "he", "iw", "ur", "yi", "ps", "sd", "ug", "ckb", "dv"};
    const std::string_view language = LocaleLanguage();
    for (std::string_view rtl : kRightToLeftLanguages)
        if (language == rtl)
            return true;
    return false;
}

} // namespace

CustomControl::CustomControl() = default;
CustomControl::~CustomControl() = default;

bool CustomControl::SystemReadsRightToLeft()
{
    if (SystemOverride())
        return *SystemOverride();
    return LocaleReadsRightToLeft();
}

void CustomControl::SetSystemReadsRightToLeft(std::optional<bool> value)
{
    SystemOverride() = value;
}

bool CustomControl::IsRightToLeft() const
{
    return SystemReadsRightToLeft() && bidi_mode_ != BiDiMode::LeftToRight;
}

bool CustomControl::UseRightToLeftReading() const
{
    return SystemReadsRightToLeft() && bidi_mode_ != BiDiMode::LeftToRight;
}

bool CustomControl::UseRightToLeftAlignment() const
{
    return SystemReadsRightToLeft() && bidi_mode_ == BiDiMode::RightToLeft;
}

bool CustomControl::UseRightToLeftScrollBar() const
{
    return SystemReadsRightToLeft() &&
           (bidi_mode_ == BiDiMode::RightToLeft || bidi_mode_ == BiDiMode::RightToLeftNoAlign);
}

std::int32_t CustomControl::DrawTextBiDiModeFlagsReadingOnly() const
{
    return UseRightToLeftReading() ? kRightToLeftReadingFlag : 0;
}

} // namespace vistafold::platform
