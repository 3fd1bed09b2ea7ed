/*
 * Tests a list of name=value lines: names are matched without regard to letter case, an empty
 * value deletes the line, values may hold '=' and zero bytes, and among repeated names the first
 * line is the one read.
 */
#include "platform/NameValueList.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace vistafold::platform {
namespace {

TEST(NameValueList, SetReplaceDeleteAndAbsentNames)
{
    NameValueList list;
    // An absent name reads as an empty value.
    EXPECT_EQ(list.Value("SYS_GET"), "");
    list.SetValue("SYS_GET", "BUSY");
    list.SetValue("GET_FILE", "NONE");
    // Replacing keeps the line's place at index 0 but rewrites it with the new spelling of the
    // name.
    list.SetValue("sys_get", "OK");  // names ignore letter case
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Line(0), "sys_get=OK");
    EXPECT_EQ(list.Value("SYS_GET"), "OK");
    // Setting an empty value removes the line.
    list.SetValue("SYS_GET", "");
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.IndexOfName("SYS_GET"), -1);
    list.SetValue("NEVER_SET", "");  // deleting what is not there changes nothing
    EXPECT_EQ(list.Count(), 1u);
}

TEST(NameValueList, ValuesMayHoldEqualsSignsAndZeroBytes)
{
    NameValueList list;
    // The s suffix makes a std::string whose size counts the embedded zero bytes.
    const std::string frame = "\x1E\x10\x00=\x00\x05=a\x00"s;
    list.SetValue("GET_FILE", frame);
    EXPECT_EQ(list.Value("GET_FILE"), frame);
    list.SetValue("", "empty name");  // an empty name is a name like any other
    EXPECT_EQ(list.Value(""), "empty name");
    EXPECT_EQ(list.Value("GET_FILE"), frame);
}

TEST(NameValueList, FirstLineOfANameWins)
{
    NameValueList list;
    // Add takes a whole line; Value finds the first of two lines with the same name.
    list.Add("NSK-1=5130");
    list.Add("NSK-1=6130");
    // A line without '=' holds no name, so looking up its text finds nothing.
    list.Add("no separator");
    EXPECT_EQ(list.Value("NSK-1"), "5130");
    EXPECT_EQ(list.IndexOfName("no separator"), -1);
}

} // namespace
} // namespace vistafold::platform
