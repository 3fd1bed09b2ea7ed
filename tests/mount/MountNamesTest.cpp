#include "tools/mount/MountNames.h"

#include <gtest/gtest.h>

#include <string>

namespace vistafold::mount {
namespace {

struct NameCase {
    std::u16string phone;
    std::string host;
};

// Both ways: the file name a gallery name is listed under, and the gallery name a new
// object gets for that file name.
const NameCase kNames[] = {
    {u"logo.bmp", "logo.bmp"},
    {u"Z\u00FCrich \u2713 \u03A3\u03C7\u03AD\u03B4\u03B9\u03B1",
     "Z\xC3\xBC" "rich \xE2\x9C\x93 \xCE\xA3\xCF\x87\xCE\xAD\xCE\xB4\xCE\xB9\xCE\xB1"},
    {u"\U0001F600.jpg", "\xF0\x9F\x98\x80.jpg"},
    {u"a/b", "a%2Fb"},
    {u"/", "%2F"},
    {std::u16string(u"x\0y", 3), "x%00y"},
    {u".", "%2E"},
    {u"..", "%2E%2E"},
    {u"...", "..."},
    {u".hidden", ".hidden"},
    {u"", "%"},
    {u"%", "%25"},
    {u"100%.jpg", "100%.jpg"},
    {u"50%OFF", "50%OFF"},
    {u"a%41", "a%2541"},
    {u"a%2F", "a%252F"},
    {u"%~1", "%25~1"},
    {u"%use", "%use"},
    {u"%uD800", "%25uD800"},
    {u"%%2F", "%%252F"},
    {u"%/", "%%2F"},
    {u"end%", "end%"},
    {std::u16string(1, u'\xD800') + u"z", "%uD800z"},
    {u"z" + std::u16string(1, u'\xDC01'), "z%uDC01"},
};

TEST(MountNames, TurnGalleryNamesIntoFileNamesAndBack)
{
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(HostName(c.phone), c.host);
        const std::optional<std::u16string> back = PhoneName(c.host);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == c.phone);
    }
}

TEST(MountNames, ARepeatCarriesItsCodeBeforeItsExtension)
{
    const struct {
        std::u16string phone;
        std::string host;
    } repeats[] = {
        {u"logo.bmp", "logo%~65551.bmp"},
        {u"archive.tar.gz", "archive.tar%~65551.gz"},
        {u"README", "README%~65551"},
        {u".profile", ".profile%~65551"},
        {u"a/b.c", "a%2Fb%~65551.c"},
        {u"", "%%~65551"},
    };
    for (const auto& r : repeats) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(HostNameOfRepeat(r.phone, 65551), r.host);
        EXPECT_FALSE(PhoneName(r.host)) << "a new object is not named as a repeat";
    }
}

// File names that no gallery name is listed under: a new object made with one of them
// could not be found under it afterwards.
TEST(MountNames, RefusesFileNamesThatNoGalleryNameTurnsInto)
{
    const std::string refused[] = {
        "%41",       // a form for a character that needs none
        "a%2Eb",     // "." is written as a form only as the whole name
        "%2E%2E%2E", // nor "..."
        "x%25y",     // a '%' that begins no form stays as it is
        "%uD83D%uDE00",  // a pair of surrogates is a character, written as one
        "\xFF.jpg",  // not UTF-8
        "\xC3",      // cut short
    };
    for (const std::string& name : refused)
        EXPECT_FALSE(PhoneName(name)) << name;
}

} // namespace
} // namespace vistafold::mount
