/*
 * Checks CustomControl's right-to-left queries for each bidirectional mode, with the system's
 * reading direction forced either way. Also checks that OnShowChange fires on each real change of
 * visibility or enabled state and on nothing else. The system direction is a static setting, so
 * the fixture clears it after each test.
 */
#include "platform/CustomControl.h"

#include <gtest/gtest.h>

namespace vistafold::platform {
namespace {

class SystemDirection : public ::testing::Test {
protected:
    // Resetting the setting to std::nullopt after each test means later tests in the same process
    // no longer run with a forced direction.
    ~SystemDirection() override { CustomControl::SetSystemReadsRightToLeft(std::nullopt); }
};

TEST_F(SystemDirection, RightToLeftQueriesFollowTheModeOnlyWhereTheSystemReadsRightToLeft)
{
    struct Case {
        bool system_rtl;
        BiDiMode mode;
        bool is_rtl, reading, alignment, scroll_bar;
    };
    // On a left-to-right system every query is false whatever the mode. Otherwise RightToLeft sets
    // all four, RightToLeftNoAlign drops alignment, and RightToLeftReadingOnly keeps only reading.
    const Case cases[] = {
        {false, BiDiMode::RightToLeft, false, false, false, false},
        {true, BiDiMode::LeftToRight, false, false, false, false},
        {true, BiDiMode::RightToLeft, true, true, true, true},
        {true, BiDiMode::RightToLeftNoAlign, true, true, false, true},
        {true, BiDiMode::RightToLeftReadingOnly, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "system rtl " << c.system_rtl << ", mode " << static_cast<int>(c.mode));
        CustomControl::SetSystemReadsRightToLeft(c.system_rtl);
        CustomControl control;
        control.SetBiDiMode(c.mode);
        EXPECT_EQ(control.IsRightToLeft(), c.is_rtl);
        EXPECT_EQ(control.UseRightToLeftReading(), c.reading);
        EXPECT_EQ(control.UseRightToLeftAlignment(), c.alignment);
        EXPECT_EQ(control.UseRightToLeftScrollBar(), c.scroll_bar);
        // The draw-text flags hold the reading flag exactly when right-to-left reading applies,
        // and are 0 otherwise.
        EXPECT_EQ(control.DrawTextBiDiModeFlagsReadingOnly(), c.reading ? kRightToLeftReadingFlag : 0);
    }
}

TEST(CustomControlTest, OnShowChangeHearsOfEveryChangeOfVisibleOrEnabledAndOfNothingElse)
{
    CustomControl control;
    int heard = 0;
    control.OnShowChange = [&] { ++heard; };
    // Counts are cumulative. Writing a value the control already has adds nothing, and SetTabStop
    // never counts. The first SetVisible(true) hears nothing, so a new CustomControl is already
    // visible.
    const struct {
        void (CustomControl::*set)(bool);
        bool value;
        int heard;  // changes heard so far
    } steps[] = {
        {&CustomControl::SetVisible, true, 0},  {&CustomControl::SetVisible, false, 1},
        {&CustomControl::SetVisible, false, 1}, {&CustomControl::SetEnabled, false, 2},
        {&CustomControl::SetEnabled, false, 2}, {&CustomControl::SetEnabled, true, 3},
        {&CustomControl::SetTabStop, true, 3},  {&CustomControl::SetVisible, true, 4},
    };
    for (const auto& step : steps) {
        (control.*step.set)(step.value);
        EXPECT_EQ(heard, step.heard);
    }
}

} // namespace
} // namespace vistafold::platform
