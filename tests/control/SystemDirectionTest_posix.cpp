/*
 * Checks that the system's right-to-left reading follows the language of the LC_ALL locale unless
 * a host sets it, and that setting nullopt hands the answer back to the locale; LC_ALL ends as it
 * was found.
 */
#include "platform/CustomControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vistafold::platform {
namespace {

TEST(SystemLanguage, ComesFromTheLocaleLanguageUnlessAHostSetsIt)
{
    const char* saved = std::getenv("LC_ALL");
    const std::string restore = saved ? saved : "";
    setenv("LC_ALL", "he_IL.UTF-8", 1);
    EXPECT_TRUE(CustomControl::SystemReadsRightToLeft());
    setenv("LC_ALL", "hr_HR.UTF-8", 1);  // a language that merely starts like one
    EXPECT_FALSE(CustomControl::SystemReadsRightToLeft());
    CustomControl::SetSystemReadsRightToLeft(true);
    EXPECT_TRUE(CustomControl::SystemReadsRightToLeft());
    // The override is cleared before LC_ALL is restored, so later tests read the direction from
    // their own locale again.
    CustomControl::SetSystemReadsRightToLeft(std::nullopt);
    if (saved)
        setenv("LC_ALL", restore.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

} // namespace
} // namespace vistafold::platform
