/*
 * Pins the byte layout of gallery request payloads and the fields read out of phone replies, along
 * with name checks, the extension-to-type table, object codes and case-blind name comparison.
 * Expected bytes are compared as spaced hex text from Hex, so a mismatch prints both sides
 * readably. Put overwrites bytes in a zero-filled buffer to build an expected record or a reply.
 * Every request shown starts 00 01 00, then a subtype byte, then 00 00 00 01 and the 2-byte object
 * id. Replies are built with their six frame header bytes in front, so every offset the parsers
 * read counts from the start of the frame.
 */
#include "gallery/GalleryMessages.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace vistafold {
namespace {

// Uses uppercase digits with one space between bytes, so "\x01\xFF" becomes "01 FF".
std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Replaces what.size() bytes starting at at. While the span fits inside the buffer, the buffer's
// length stays the same.
void Put(std::string& bytes, std::size_t at, std::string_view what)
{
    bytes.replace(at, what.size(), what);
}

TEST(GalleryRequests, ReadFetchDeleteAndFreeMemoryPayloads)
{
    // ReadObject and DeleteObject send only the low 16 bits of the code (0x00010002 ends 00 02).
    // GetFile also sends offset 200 as 00 00 00 C8 and length 50 as 00 00 00 32, both big-endian.
    EXPECT_EQ(Hex(ReadObjectRequest(0x00010002)), "00 01 00 14 00 00 00 01 00 02");
    EXPECT_EQ(Hex(GetFileRequest(0x00010123, 200, 50)), "00 01 00 0E 00 00 00 01 01 23 00 00 00 C8 00 00 00 32");
    EXPECT_EQ(Hex(DeleteObjectRequest(0x0001ABCD)), "00 01 00 1E 00 00 00 01 AB CD");
    EXPECT_EQ(Hex(FreeMemoryRequest()), "00 01 00 22 01");
}

TEST(GalleryRequests, CreateFolderCarriesTheWholeRecord)
{
    const platform::DateTimeParts date{2024, 2, 29, 13, 45, 59, 0};
    const std::string payload = CreateFolderRequest(0x0002, u"Ab\u00C4", date);
    // 246 bytes: a 14-byte header whose last four bytes give the record length, 0xE8 = 232,
    // followed by the 232-byte record.
    ASSERT_EQ(payload.size(), 246u);
    std::string expected = "\x00\x01\x00\x04\x00\x00\x00\x01\x00\x02\x00\x00\x00\xE8"s + std::string(232, '\0');
    const std::size_t record = 14;
    Put(expected, record + 0, "\x00\x41\x00\x62\x00\xC4"s);   // name, then zeros
    Put(expected, record + 200, "\x07\xE8\x02\x1D\x0D\x2D\x3B"s);  // 2024-02-29 13:45:59
    expected[record + 217] = 0x00;                                  // folder: 00/02, size 0
    expected[record + 219] = 0x02;
    expected[record + 221] = 0x01;
    Put(expected, record + 222, "\x00\x02"s);  // parent id
    EXPECT_EQ(Hex(payload), Hex(expected));
}

TEST(GalleryRequests, CreateFileCarriesSizeAndTypeOfItsExtension)
{
    const platform::DateTimeParts zeros{0, 0, 0, 0, 0, 0, 0};
    const std::string payload = CreateFileRequest(0x1234, u"tone.MID", 70000, zeros);
    ASSERT_EQ(payload.size(), 246u);
    EXPECT_EQ(Hex(payload.substr(0, 14)), "00 01 00 02 00 00 00 01 12 34 00 00 00 E8");
    // 70000 is 0x011170, so the size field at record offset 208 reads 00 01 11 70. ".MID" puts
    // type 04/05 at record offsets 217 and 219, and the parent id 0x1234 ends the record.
    const std::string record = payload.substr(14);
    EXPECT_EQ(Hex(record.substr(200, 8)), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(Hex(record.substr(208, 6)), "00 01 11 70 00 00");  // 70000, then two zeros
    EXPECT_EQ(Hex(record.substr(214, 10)), "00 00 00 04 00 05 00 01 12 34");

    struct TypeCase {
        std::u16string name;
        GalleryFileType type;
    };
    // Extensions match without regard to case, and only the last one counts ("a.png.jpg" is JPEG).
    // A name without a dot, or one ending in a dot, falls back to 01/05, the same as ".txt".
    const TypeCase cases[] = {
        {u"a.jpg", {0x02, 0x01}},  {u"a.JPEG", {0x02, 0x01}}, {u"a.bmp", {0x02, 0x02}}, {u"a.png", {0x02, 0x03}},
        {u"a.gif", {0x02, 0x05}},  {u"a.wbmp", {0x02, 0x09}}, {u"a.amr", {0x04, 0x01}}, {u"a.mid", {0x04, 0x05}},
        {u"a.midi", {0x04, 0x05}}, {u"a.nrt", {0x04, 0x06}},  {u"a.3gp", {0x08, 0x05}}, {u"a.jar", {0x10, 0x01}},
        {u"a.txt", {0x01, 0x05}},  {u"jpg", {0x01, 0x05}},    {u"a.jpg.", {0x01, 0x05}}, {u"a.png.jpg", {0x02, 0x01}},
    };
    for (const TypeCase& c : cases) {
        const GalleryFileType type = FileTypeOfName(c.name);
        EXPECT_EQ(type, c.type) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(GalleryRequests, NamesUpToNinetyNineCharactersKeepTheirZeroUnit)
{
    // 99 units of U+20AC take 198 bytes, so the last unit sits at record offsets 196 and 197. The
    // zero unit at 198 and 199 still fits the 200-byte name field. 100 units would not fit, hence
    // the problem reported for them, as for an empty name or one holding a zero unit.
    const std::u16string longest(99, u'\u20AC');
    const std::string record = ObjectRecord(longest, {}, 1, {0x01, 0x05}, 2);
    ASSERT_EQ(record.size(), 232u);
    EXPECT_EQ(Hex(record.substr(0, 2)), "20 AC");
    EXPECT_EQ(Hex(record.substr(196, 4)), "20 AC 00 00");
    EXPECT_FALSE(GalleryNameProblem(longest));

    EXPECT_TRUE(GalleryNameProblem(std::u16string(100, u'a')));
    EXPECT_TRUE(GalleryNameProblem(u""));
    EXPECT_TRUE(GalleryNameProblem(u"a\0b"s));
}

TEST(GalleryRequests, SetFileBlocksAndTheClosingBlock)
{
    // The 14 header bytes end with the block length (3, then 0), and the data follows. The
    // zero-length block is the closing block of an upload.
    EXPECT_EQ(Hex(SetFileRequest(0x0105, "\x01\x02\xFF"s)),
              "00 01 00 40 00 00 00 01 01 05 00 00 00 03 01 02 FF");
    EXPECT_EQ(Hex(SetFileRequest(0x0105, "")), "00 01 00 40 00 00 00 01 01 05 00 00 00 00");
    EXPECT_EQ(SetFileRequest(7, std::string(kUploadBlockSize, 'x')).size(), 14 + kUploadBlockSize);
}

TEST(GalleryRequests, ObjectCodesAndIds)
{
    // Only codes whose high 16 bits are 0x0001 carry an id. CodeOfObjectId puts that prefix back.
    EXPECT_EQ(ObjectIdOf(0x00010002), 2);
    EXPECT_EQ(ObjectIdOf(0x0001FFFF), 0xFFFF);
    EXPECT_FALSE(ObjectIdOf(0x00020002));
    EXPECT_FALSE(ObjectIdOf(0x00000002));
    EXPECT_EQ(CodeOfObjectId(0x0123), 0x00010123u);
}

// A "READ_FLD" reply as filed: six header bytes, then the payload.
std::string ObjectReply(std::u16string_view name, std::uint32_t size, std::string date, std::size_t length)
{
    // The buffer is zero-filled to length. The name goes big-endian, two bytes per unit, from
    // offset 16. The date goes at 216 and the size big-endian at 224 to 227, so a reply needs at
    // least 228 bytes to hold the size.
    std::string reply(length, '\0');
    Put(reply, 0, "\x1E\x10\x00\x6D\x00\x00\x00\x01\x00\x15\x01"s);
    for (std::size_t i = 0; i < name.size(); ++i) {
        reply[16 + 2 * i] = static_cast<char>(name[i] >> 8);
        reply[17 + 2 * i] = static_cast<char>(name[i] & 0xFF);
    }
    Put(reply, 216, date);
    reply[224] = static_cast<char>(size >> 24);
    reply[225] = static_cast<char>(size >> 16);
    reply[226] = static_cast<char>(size >> 8);
    reply[227] = static_cast<char>(size);
    return reply;
}

TEST(GalleryReplies, ObjectReplyOfAFolderListsItsChildren)
{
    std::string reply = ObjectReply(u"B\u00E4der", 0, "\x07\xD3\x0C\x1F\x17\x3B\x3A"s, 270);
    // 270 - 256 = 14 bytes: three 4-byte codes, plus two bytes too few for a fourth code, which
    // the parser ignores.
    Put(reply, 256, "\x00\x01\x00\x05\x00\x01\x01\x00\x00\x01\xFF\xFF\xAA\xBB"s);  // three codes, two stray bytes
    const std::optional<GalleryObjectInfo> info = ParseObjectReply(reply);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, u"B\u00E4der");
    EXPECT_EQ(info->size, 0u);
    EXPECT_EQ(info->children, (std::vector<std::uint32_t>{0x00010005, 0x00010100, 0x0001FFFF}));
    ASSERT_TRUE(info->date);
    // 07 D3 is 2003, and 0C 1F 17 3B 3A give 12, 31, 23, 59 and 58.
    const platform::DateTimeParts parts = platform::DecodeDateTime(*info->date);
    EXPECT_EQ(parts.year, 2003);
    EXPECT_EQ(parts.month, 12);
    EXPECT_EQ(parts.day, 31);
    EXPECT_EQ(parts.hour, 23);
    EXPECT_EQ(parts.minute, 59);
    EXPECT_EQ(parts.second, 58);
}

TEST(GalleryReplies, ObjectReplyOfAFileAndItsEdges)
{
    std::string file = ObjectReply(u"a.jpg", 70000, std::string(7, '\0'), 268);
    Put(file, 256, "\x00\x01\x00\x05"s);
    const std::optional<GalleryObjectInfo> info = ParseObjectReply(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 70000u);
    EXPECT_TRUE(info->children.empty()) << "a file has no children whatever follows offset 255";
    EXPECT_FALSE(info->date) << "an all-zero date is no date";

    // A name that fills its 200 bytes without a zero unit stops where the date begins.
    const std::optional<GalleryObjectInfo> unterminated =
        ParseObjectReply(ObjectReply(std::u16string(100, u'n'), 5, "\x07\xD3\x01\x01\x00\x00\x00"s, 228));
    ASSERT_TRUE(unterminated);
    // 16 + 200 = 216, where the date begins, so all 100 units are kept even without a terminating
    // zero.
    EXPECT_EQ(unterminated->name, std::u16string(100, u'n'));

    EXPECT_FALSE(ParseObjectReply(file.substr(0, 227))) << "too short for the size field";
    EXPECT_TRUE(ParseObjectReply(file.substr(0, 228)));
}

TEST(GalleryReplies, FixedFieldsOfTheOtherReplies)
{
    const std::string memory = "\x1E\x10\x00\x6D\x00\x0C\x00\x01\x00\x23\x01\x00\x00\x01\x02\x03"s;
    // Bytes 12 to 15, 00 01 02 03, read big-endian give 0x010203 = 66051. A reply one byte short
    // of them yields nothing.
    EXPECT_EQ(FreeMemoryOfReply(memory), 66051u);
    EXPECT_FALSE(FreeMemoryOfReply(memory.substr(0, 15)));

    const std::string created = "\x1E\x10\x00\x6D\x00\x0C\x00\x01\x00\x05\x01\x00\x00\x00\x01\x2C"s;
    // The new id is the last two bytes, 01 2C. With only 15 bytes there is none.
    EXPECT_EQ(NewObjectIdOfReply(created), 0x012C);
    EXPECT_FALSE(NewObjectIdOfReply(created.substr(0, 15)));

    const std::string block = "\x1E\x10\x00\x6D\x00\x0F\x00\x01\x00\x0F\x01\x00\x00\x00\x00\x00" "ABC"s;
    // The block is everything from offset 16. A 16-byte reply gives an empty block, not a failure;
    // 15 bytes give a failure.
    EXPECT_EQ(FileBlockOfReply(block), "ABC");
    EXPECT_EQ(FileBlockOfReply(block.substr(0, 16)), "");
    EXPECT_FALSE(FileBlockOfReply(block.substr(0, 15)));
}

TEST(GalleryNames, ComparedWithoutRegardToCase)
{
    struct NameCase {
        std::u16string a, b;
        bool same;
    };
    // D7 and F7 differ by 0x20, like the Latin-1 letter pairs above them, but they are signs, not
    // cases. Names of different lengths never match, and two empty names do.
    const NameCase cases[] = {
        {u"Photo.JPG", u"photo.jpg", true},
        {u"\u00C4rger \u00D6", u"\u00E4rger \u00F6", true},  // Latin-1
        {u"\u0141\u00F3d\u017A", u"\u0142\u00F3d\u017A", true},  // Latin Extended-A
        {u"\u03A3\u039F\u03A6\u0386", u"\u03C3\u03BF\u03C6\u03AC", true},  // Greek
        {u"\u042F\u0401", u"\u044F\u0451", true},            // Cyrillic
        {u"\u00D7", u"\u00F7", false},                       // multiplication and division signs
        {u"a", u"ab", false},
        {u"ab", u"a", false},
        {u"", u"", true},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(SameGalleryName(c.a, c.b), c.same) << std::string(c.a.begin(), c.a.end());
}

} // namespace
} // namespace vistafold
