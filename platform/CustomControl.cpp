/*
 * Keeps the properties a host form stores for each control. Visible and Enabled call OnShowChange
 * only when their value really changes. The right-to-left queries combine one process-wide answer
 * (a host's override held in an atomic, otherwise the locale's language) with this control's
 * BiDiMode.
 */
#include "platform/CustomControl.h"

#include "platform/SystemLocale.h"

#include <atomic>

namespace vistafold::platform {
namespace {

// Set by tests, read by controls on any thread: -1 none, else the value.
std::atomic<int> system_override{-1};

} // namespace

CustomControl::CustomControl() = default;
CustomControl::~CustomControl() = default;

void CustomControl::SetVisible(bool value)
{
    // Setting the same value again does not call OnShowChange.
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
    // A negative value means no override is set, so the locale decides.
    if (const int value = system_override.load(); value >= 0)
        return value != 0;
    return SystemLanguageReadsRightToLeft();
}

void CustomControl::SetSystemReadsRightToLeft(std::optional<bool> value)
{
    // Stores true as 1, false as 0 and nullopt as -1.
    system_override = value ? static_cast<int>(*value) : -1;
}

bool CustomControl::IsRightToLeft() const
{
    return SystemReadsRightToLeft() && bidi_mode_ != BiDiMode::LeftToRight;
}

bool CustomControl::UseRightToLeftReading() const
{
    // Gives the same result as IsRightToLeft: every mode except LeftToRight reads right to left.
    return SystemReadsRightToLeft() && bidi_mode_ != BiDiMode::LeftToRight;
}

bool CustomControl::UseRightToLeftAlignment() const
{
    return SystemReadsRightToLeft() && bidi_mode_ == BiDiMode::RightToLeft;
}

bool CustomControl::UseRightToLeftScrollBar() const
{
    // Only these two modes put the scroll bar on the left; RightToLeftReadingOnly changes the
    // reading order alone.
    return SystemReadsRightToLeft() &&
           (bidi_mode_ == BiDiMode::RightToLeft || bidi_mode_ == BiDiMode::RightToLeftNoAlign);
}

std::int32_t CustomControl::DrawTextBiDiModeFlagsReadingOnly() const
{
    return UseRightToLeftReading() ? kRightToLeftReadingFlag : 0;
}

} // namespace vistafold::platform
