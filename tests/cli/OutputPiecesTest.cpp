// The pieces of the tool that need no phone: local names, object references, JSON and
// the progress line.
#include "platform/DateTime.h"
#include "tools/cli/GalleryBrowser.h"
#include "tools/cli/GalleryCommands.h"
#include "tools/cli/JsonWriter.h"
#include "tools/cli/LocalNames.h"
#include "tools/cli/ProgressBar.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vistafold::cli {
namespace {

TEST(LocalNames, PhoneNamesNeverLeaveTheirDirectory)
{
    const struct {
        std::u16string phone;
        std::string local;
    } cases[] = {
        {u"logo.bmp", "logo.bmp"},
        {u"Z\u00FCrich 2003", "Z\xC3\xBCrich 2003"},
        {u"", "unnamed"},
        {u".", "_"},
        {u"..", "__"},
        {u"...", "..."},
        {u"../../etc/passwd", ".._.._etc_passwd"},
        {u"a/b", "a_b"},
        {u"a\\b", "a_b"},
        {u"bell\a\nline\x1B[31m", "bell__line_[31m"},
        {u"c1\u0085control", "c1_control"},
        {u"half \xD800 surrogate", "half \xEF\xBF\xBD surrogate"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeLocalName(c.phone, LocalNameRules::Posix), c.local);

    // Long names are cut to what a file system takes, never inside a character.
    const std::string cut = SafeLocalName(std::u16string(200, u'\u00E9'), LocalNameRules::Posix);
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(cut.substr(252), "\xC3\xA9");
}

// Windows takes a drive or a stream from ':', a device from a reserved name whatever its
// extension, and drops trailing dots and spaces: each would write somewhere else than
// the folder asked for, or to a device.
TEST(LocalNames, WindowsNamesNeverLeaveTheirDirectoryNorReachADevice)
{
    const struct {
        std::u16string phone;
        std::string windows;
        std::string posix;  // the same name needs less on Linux
    } cases[] = {
        {u"logo.bmp", "logo.bmp", "logo.bmp"},
        {u"C:x", "C_x", "C:x"},
        {u"C:\\Windows\\win.ini", "C__Windows_win.ini", "C:_Windows_win.ini"},
        {u"photo.jpg:hidden", "photo.jpg_hidden", "photo.jpg:hidden"},
        {u"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g", "a<b>c\"d|e?f*g"},
        {u"CON", "_CON", "CON"},
        {u"con.txt", "_con.txt", "con.txt"},
        {u"Nul.tar.gz", "_Nul.tar.gz", "Nul.tar.gz"},
        {u"aux", "_aux", "aux"},
        {u"PRN.bmp", "_PRN.bmp", "PRN.bmp"},
        {u"COM1", "_COM1", "COM1"},
        {u"lpt9.mid", "_lpt9.mid", "lpt9.mid"},
        {u"COM\u00B9", "_COM\xC2\xB9", "COM\xC2\xB9"},
        {u"CONIN$", "_CONIN$", "CONIN$"},
        {u"CON .txt", "_CON .txt", "CON .txt"},
        {u"COM10", "COM10", "COM10"},
        {u"CONSOLE.txt", "CONSOLE.txt", "CONSOLE.txt"},
        {u"name.", "name_", "name."},
        {u"name ", "name_", "name "},
        {u"name. .", "name___", "name. ."},
        {u"CON.", "CON_", "CON."},
        {u".", "_", "_"},
        {u"..", "__", "__"},
        {u"...", "___", "..."},
        {u"", "unnamed", "unnamed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeLocalName(c.phone, LocalNameRules::Windows), c.windows);
        EXPECT_EQ(SafeLocalName(c.phone, LocalNameRules::Posix), c.posix);
        // On the system these tests run on, the name stays one name in its folder.
        const std::filesystem::path folder = PathFromUtf8("target");
        const auto path = PathInDirectory(folder, SafeLocalName(c.phone));
        ASSERT_TRUE(path) << SafeLocalName(c.phone);
        EXPECT_EQ(path->parent_path(), folder);
    }

    // A long name cut to length never ends in a dot or a space that Windows would drop.
    const std::string cut = SafeLocalName(std::u16string(254, u'x') + u". extension", LocalNameRules::Windows);
    EXPECT_EQ(cut, std::string(254, 'x') + "_");
}

TEST(LocalNames, PathsInADirectoryTakeOnePlainNameOnly)
{
    const std::filesystem::path folder = PathFromUtf8("target");
    EXPECT_EQ(PathInDirectory(folder, "logo.bmp"), folder / "logo.bmp");
    for (const char* name : {"", ".", "..", "a/b", "/etc/passwd"})
        EXPECT_FALSE(PathInDirectory(folder, name)) << name;
}

TEST(LocalNames, NamesThatCollideGetANumber)
{
    std::set<std::string> taken;
    EXPECT_EQ(UniqueLocalName("a_b", taken, LocalNameRules::Posix), "a_b");
    EXPECT_EQ(UniqueLocalName("a_b", taken, LocalNameRules::Posix), "a_b (2)");
    EXPECT_EQ(UniqueLocalName("a_b", taken, LocalNameRules::Posix), "a_b (3)");
    EXPECT_EQ(UniqueLocalName("c", taken, LocalNameRules::Posix), "c");
    EXPECT_EQ(UniqueLocalName("C", taken, LocalNameRules::Posix), "C");

    // Windows keeps one file for names that differ only in case.
    std::set<std::string> windows;
    EXPECT_EQ(UniqueLocalName("Logo.bmp", windows, LocalNameRules::Windows), "Logo.bmp");
    EXPECT_EQ(UniqueLocalName("logo.BMP", windows, LocalNameRules::Windows), "logo.BMP (2)");
    EXPECT_EQ(UniqueLocalName("\xC3\x89t\xC3\xA9", windows, LocalNameRules::Windows), "\xC3\x89t\xC3\xA9");  // Été
    EXPECT_EQ(UniqueLocalName("\xC3\xA9t\xC3\xA9", windows, LocalNameRules::Windows), "\xC3\xA9t\xC3\xA9 (2)");
}

TEST(LocalNames, DisplayNamesCannotDriveTheTerminal)
{
    EXPECT_EQ(DisplayName(u"evil\x1B]0;title\a"), "evil?]0;title?");
    EXPECT_EQ(DisplayName(u"Ring ring.mid"), "Ring ring.mid");
}

TEST(ObjectRefs, PathsAndCodes)
{
    const struct {
        const char* text;
        std::optional<std::uint32_t> code;
        std::vector<std::u16string> components;
    } cases[] = {
        {"/", std::nullopt, {}},
        {"/Graphics/logo.bmp", std::nullopt, {u"Graphics", u"logo.bmp"}},
        {"//Photos//Z\xC3\xBCrich 2003/", std::nullopt, {u"Photos", u"Z\u00FCrich 2003"}},
        {"Tones", std::nullopt, {u"Tones"}},
        {"65538", 65538u, {}},
        {"0x10002", 65538u, {}},
        {"12abc", std::nullopt, {u"12abc"}},
        {"99999999999", std::nullopt, {u"99999999999"}},  // too large for a code: a name
        {"/123", std::nullopt, {u"123"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ObjectRef ref = ParseObjectRef(c.text);
        EXPECT_EQ(ref.code, c.code);
        EXPECT_EQ(ref.components, c.components);
    }
}

TEST(JsonOutput, EscapesWhatJsonCannotHoldAsItIs)
{
    std::ostringstream out;
    JsonWriter json(out);
    json.BeginObject();
    json.Key("name");
    json.String("quote\" back\\ tab\t bell\a \xC3\xBC");
    json.Key("list");
    json.BeginArray();
    json.Number(1);
    json.Bool(false);
    json.Null();
    json.BeginObject();
    json.EndObject();
    json.EndArray();
    json.EndObject();
    EXPECT_EQ(out.str(), "{\"name\":\"quote\\\" back\\\\ tab\\t bell\\u0007 \xC3\xBC\",\"list\":[1,false,null,{}]}");
}

TEST(ProgressLine, ShowsAmountRateAndTimeLeft)
{
    EXPECT_EQ(ProgressBar::Render("get logo.bmp", ProgressUnit::Bytes, 5000, 20000, 2.0),
              "get logo.bmp [######..................]  25% 5.0 kB of 20.0 kB  2.5 kB/s  0:06 left");
    EXPECT_EQ(ProgressBar::Render("reading", ProgressUnit::Objects, 3, 0, 0.0),
              "reading [........................]   0% 3 of ? objects");

    std::ostringstream quiet;
    {
        ProgressBar bar(quiet, false, "x", ProgressUnit::Bytes);
        bar.Update(1, 2);
    }
    EXPECT_EQ(quiet.str(), "");  // not a terminal: nothing at all
}

TEST(DateFormat, IsoLikeWithSeconds)
{
    EXPECT_EQ(FormatDateTime(0), "1899-12-30 00:00:00");
    EXPECT_EQ(FormatDateTime(*platform::TryEncodeDateTime({2024, 2, 29, 12, 0, 7, 0})), "2024-02-29 12:00:07");
}

} // namespace
} // namespace vistafold::cli
