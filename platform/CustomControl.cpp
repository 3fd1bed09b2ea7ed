#include "platform/CustomControl.h"

#include "platform/SystemLocale.h"

namespace vistafold::platform {
namespace {

std::optional<bool>& SystemOverride()
{
    static std::optional<bool> value;
    return value;
}

} // namespace

CustomControl::CustomControl() = default;
CustomControl::~CustomControl() = default;

void CustomControl::SetVisible(bool value)
{
    if (visible_ == value)
        return;
    visible_ = value;
    if (OnShowChange)
        OnShowChange();
}

void CustomControl::SetEnabled(bool value)
{
    if (enabled_ == value)
        return;
    enabled_ = value;
    if (OnShowChange)
        OnShowChange();
}

bool CustomControl::SystemReadsRightToLeft()
{
    if (SystemOverride())
        return *SystemOverride();
    return SystemLanguageReadsRightToLeft();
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
