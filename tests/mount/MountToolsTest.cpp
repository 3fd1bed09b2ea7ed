// The usual tools against a real mount of the emulated phone, on every link.
#include "platform/TextEncoding.h"
#include "tests/gallery/PatternBytes.h"
#include "tests/mount/PhoneMount.h"
#include "tools/emulator/SampleGallery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vistafold::testing {
namespace {

namespace fs = std::filesystem;
using emulator::EmulatorOptions;

// Path of the folder on the phone that every placed file goes into; the find and cp steps reach it
// as "Received files/" under the mount.
const std::u16string kReceived = u"/Received files";
// The df step expects this minus the placed files' bytes: 5+3+7+5+6+1,000,000+10,000 = 1,010,026,
// so 4,000,000 − 1,010,026 = 2,989,974 bytes available.
constexpr std::uint32_t kFreeMemory = 4'000'000;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string, so a
// missing output fails the comparison rather than throwing.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files the phone holds besides the sample's, and what the mount lists them as: names
// that need forms, a name twice, a large file.
struct Placed {
    std::u16string name;
    std::string host_name;  // "" for the second "dup.txt", whose form has its code
    std::string contents;
};

// One static list both builds the emulated phone and states what the mount must show, so the two
// cannot drift apart; the tests reach big.bin and f10000.bin by index 5 and 6, so reordering
// breaks them.
const std::vector<Placed>& PlacedFiles()
{
    static const std::vector<Placed> files = {
        {u"a/b", "a%2Fb", "slash"},
        {u".", "%2E", "dot"},
        {u"..", "%2E%2E", "dot dot"},
        {u"dup.txt", "dup.txt", "first"},
        {u"dup.txt", "", "second"},
        {u"big.bin", "big.bin", Pattern(1'000'000, 11)},
        {u"f10000.bin", "f10000.bin", Pattern(10000, 3)},
    };
    return files;
}

// Each placed file becomes a non-folder object in the received folder in list order, so the first
// "dup.txt" keeps the plain name and the second is the one listed with a code.
EmulatorOptions PhoneWithEverything()
{
    EmulatorOptions options;
    options.free_memory = kFreeMemory;
    for (const Placed& file : PlacedFiles())
        options.placed_objects.push_back({kReceived, file.name, false, file.contents});
    return options;
}

// The name becomes the test's suffix and the printed parameter; the options are extra arguments
// for the mount program, such as "--fast".
struct MountCase {
    const char* name;
    Link link;
    std::vector<std::string> options;
};

std::string CaseName(const ::testing::TestParamInfo<MountCase>& case_info)
{
    return case_info.param.name;
}

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const MountCase& c, std::ostream* out)
{
    *out << c.name;
}

class MountTools : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountTools, ReadWithTheUsualTools)
{
    // Each test starts its own mount on a fresh phone, so the write test's changes never reach the
    // read test.
    PhoneMount mount(GetParam().link, PhoneWithEverything(), GetParam().options);
    ASSERT_TRUE(mount.Mounted()) << mount.Program().Messages();
    const std::string& big = PlacedFiles()[5].contents;

    // Two programs at once, while nothing has been read yet.
    ShellResult result = mount.Run(R"(cd "$M" && cat "Received files/big.bin" > "$OUT/r1" &
        cp "$M/Graphics/Sunset.bmp" "$OUT/r2" & cp "$M/Received files/f10000.bin" "$OUT/r3" & wait)");
    // A bare wait exits with status 0 whatever the background jobs did, so it is the three file
    // comparisons below that catch a failed read.
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(ReadFile(fs::path(mount.Scratch()) / "r1") == big);
    EXPECT_TRUE(ReadFile(fs::path(mount.Scratch()) / "r2") == mount.FileContents(u"/Graphics/Sunset.bmp"));
    EXPECT_TRUE(ReadFile(fs::path(mount.Scratch()) / "r3") == PlacedFiles()[6].contents);

    // find: every object, under its name.
    result = mount.Run(R"(cd "$M" && find . | LC_ALL=C sort)");
    // LC_ALL=C makes sort order bytewise, matching std::sort on std::string, which compares as
    // unsigned char, so non-ASCII names land in the same place in both lists.
    ASSERT_EQ(result.status, 0) << result.output;
    // find prints the starting directory itself first.
    std::vector<std::string> expected{"."};
    for (const emulator::SampleObject& object : emulator::SampleGalleryObjects())
        expected.push_back("." + Utf16ToUtf8(object.path));
    // The second "dup.txt" is listed with its object code, which is not known in advance; it is
    // picked out by prefix and extension and kept for the copy step.
    std::string second_dup;
    for (const Placed& file : PlacedFiles())
        if (!file.host_name.empty())
            expected.push_back("./Received files/" + file.host_name);
    std::istringstream listed(result.output);
    std::vector<std::string> found;
    for (std::string line; std::getline(listed, line);) {
        // Matching on "dup%~" plus ".txt" takes the repeat form only; the first "dup.txt" has no
        // "%~" and stays in the compared list.
        if (line.starts_with("./Received files/dup%~") && line.ends_with(".txt"))
            second_dup = line;
        else
            found.push_back(line);
    }
    // Only the expected list needs sorting; the listing was already sorted by the shell.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    ASSERT_FALSE(second_dup.empty()) << result.output;

    // ls -l and stat: kinds, modes, sizes, and the phone's date as local time.
    result = mount.Run(R"(ls -l "$M/Graphics" | grep logo.bmp)");
    // The first 13 characters are the mode and a link count of 1: regular files show read-only for
    // everyone.
    EXPECT_EQ(result.output.substr(0, 13), "-r--r--r-- 1 ") << result.output;
    // ls prints the year, after two spaces, in place of a time for a date older than six months.
    EXPECT_NE(result.output.find(" 230 Aug 14  2003 logo.bmp"), std::string::npos) << result.output;
    // date -d @ prints in the local zone, so each expected wall-clock text matches only if the
    // mount turned the phone's date into seconds as local time.
    const std::pair<std::string, std::string> stats[] = {
        {R"(stat -c '%F %A %s' "$M/Graphics/logo.bmp")", "regular file -r--r--r-- 230\n"},
        {R"(stat -c '%F %A' "$M/Photos/Zürich 2003")", "directory drwxr-xr-x\n"},
        {R"sh(date -d @"$(stat -c %Y "$M/Graphics/logo.bmp")" '+%F %T')sh", "2003-08-14 09:12:30\n"},
        {R"sh(date -d @"$(stat -c %Y "$M/Tones/Alarm.amr")" '+%F %T')sh", "2003-11-11 06:45:00\n"},
        {R"(stat -c %s "$M/Received files/big.bin")", "1000000\n"},
    };
    for (const auto& [command, output] : stats) {
        result = mount.Run(command);
        EXPECT_EQ(result.output, output) << command;
    }

    // cp out, every file, byte for byte.
    std::vector<std::pair<std::string, std::string>> files;
    // Folders are skipped and the leading '/' dropped, because the command adds "$M/" itself.
    for (const emulator::SampleObject& object : emulator::SampleGalleryObjects())
        if (!object.folder)
            files.push_back({Utf16ToUtf8(object.path).substr(1), object.contents});
    // Dropping "./" from the listed line gives "Received files/dup%~<code>.txt" for the second
    // duplicate.
    for (const Placed& file : PlacedFiles())
        files.push_back({(file.host_name.empty() ? second_dup.substr(2) : "Received files/" + file.host_name),
                         file.contents});
    for (const auto& [path, contents] : files) {
        // The same "copy" file is overwritten each round, so each comparison sees only the file
        // just copied.
        result = mount.Run("cp \"$M/" + path + "\" \"$OUT/copy\"");
        EXPECT_EQ(result.status, 0) << path << ": " << result.output;
        EXPECT_TRUE(ReadFile(fs::path(mount.Scratch()) / "copy") == contents) << path;
    }

    // Reads at places: dd skip=.
    const struct {
        // Each place is block size, blocks skipped and blocks copied, in dd's bs, skip and count
        // terms.
        int block, skip, count;
    } places[] = {{4096, 100, 3}, {1000, 7, 1}, {512, 1953, 2}, {65536, 3, 2}, {100, 9999, 1}, {4096, 300, 1}};
    for (const auto& place : places) {
        // 2>&1 puts dd's own messages into the output printed on failure.
        const std::string command = "dd if=\"$M/Received files/big.bin\" of=\"$OUT/part\" bs=" +
                                    std::to_string(place.block) + " skip=" + std::to_string(place.skip) +
                                    " count=" + std::to_string(place.count) + " 2>&1";
        result = mount.Run(command);
        EXPECT_EQ(result.status, 0) << command << ": " << result.output;
        // Start and length are clamped to the file: {512,1953,2} starts at 999,936 and expects
        // only the 64 remaining bytes; {4096,300,1} starts past 1,000,000, so the expected part is
        // empty.
        const std::size_t from = std::min<std::size_t>(big.size(), std::size_t(place.block) * place.skip);
        EXPECT_TRUE(ReadFile(fs::path(mount.Scratch()) / "part") ==
                    big.substr(from, std::size_t(place.block) * place.count))
            << command;
    }

    // df: the phone's free memory.
    std::uint64_t placed_bytes = 0;
    for (const Placed& file : PlacedFiles())
        placed_bytes += file.contents.size();
    // -B1 reports bytes, and tail drops df's header line.
    result = mount.Run(R"(df -B1 --output=fstype,avail "$M" | tail -n 1)");
    EXPECT_EQ(result.status, 0) << result.output;
    std::istringstream df(result.output);
    std::string type;
    std::uint64_t available = 0;
    // Reads the file-system type and the available byte count from df's single data line.
    df >> type >> available;
    // The "fuse." prefix with the program's subtype identifies the mount as this FUSE file system.
    EXPECT_EQ(type, "fuse.vistafold");
    EXPECT_EQ(available, kFreeMemory - placed_bytes);
}

TEST_P(MountTools, WriteWithTheUsualTools)
{
    PhoneMount mount(GetParam().link, PhoneWithEverything(), GetParam().options);
    ASSERT_TRUE(mount.Mounted()) << mount.Program().Messages();
    // Local source files live in the scratch directory, outside the mount.
    const fs::path in = fs::path(mount.Scratch()) / "in";
    fs::create_directory(in);

    // cp in, and read back through the mount and on the phone. Names the phone refuses
    // fail at close, and leave nothing behind.
    const struct {
        std::string host_name;
        std::u16string phone_name;
        std::string contents;
        // False marks a host name whose phone name the phone refuses; cp must then fail and leave
        // nothing listed.
        bool phone_takes_name;
    } uploads[] = {
        {"empty", u"empty", "", true},
        {"one", u"one", "1", true},
        {"ten-thousand.bin", u"ten-thousand.bin", Pattern(10000, 21), true},
        {"megabyte.bin", u"megabyte.bin", Pattern(1'000'000, 22), true},
        {"Z\xC3\xBCrich \xE2\x9C\x93.txt", u"Z\u00FCrich \u2713.txt", "non-ASCII", true},
        {"100%.txt", u"100%.txt", "percent", true},
        {"a%2541", u"a%41", "percent form", true},
        {"x%2Fy", u"x/y", "slash", false},
        {"%2E%2E", u"..", "dot dot", false},
    };
    // Local files are named 1, 2, 3… so their own names never need forms; "3" holds the
    // ten-thousand-byte pattern used again for the folder steps.
    int number = 0;
    for (const auto& upload : uploads) {
        SCOPED_TRACE(upload.host_name);
        const std::string local = (in / std::to_string(++number)).string();
        // The temporary stream is flushed and closed at the end of the statement, before cp reads
        // the file.
        std::ofstream(local, std::ios::binary) << upload.contents;
        const std::string target = "\"$M/Graphics/" + upload.host_name + "\"";
        // cmp runs only after cp succeeded and reads the copy back through the mount.
        ShellResult result = mount.Run("cp \"" + local + "\" " + target + " && cmp \"" + local + "\" " + target);
        if (!upload.phone_takes_name) {
            EXPECT_NE(result.status, 0);
            EXPECT_NE(result.output.find("failed to close"), std::string::npos) << result.output;
            result = mount.Run("ls \"$M/Graphics\"");
            // The refused host name must not appear anywhere in the folder's listing.
            EXPECT_EQ(result.output.find(upload.host_name), std::string::npos) << result.output;
            continue;
        }
        EXPECT_EQ(result.status, 0) << result.output;
        // test -f also checks that the empty upload stays a regular file.
        result = mount.Run("test -f " + target + " && stat -c %s " + target);
        EXPECT_EQ(result.output, std::to_string(upload.contents.size()) + "\n");
        EXPECT_TRUE(mount.FileContents(u"/Graphics/" + upload.phone_name) == upload.contents);
        // grep -cxF counts whole-line literal matches, so "1" means the object is listed exactly
        // once under the host name it was made with, e.g. "a%2541" and not its phone name "a%41".
        result = mount.Run("ls \"$M/Graphics\" | grep -cxF '" + upload.host_name + "'");
        EXPECT_EQ(result.output, "1\n") << "listed under the name it was made with";
    }
    ShellResult result;

    // Folders: made, filled, emptied and removed.
    const std::string file = (in / "3").string();
    // cp into a directory keeps the source's base name, so the phone gets "/New folder/3".
    result = mount.Run(R"(mkdir "$M/New folder" && cp ")" + file + R"(" "$M/New folder/")");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(mount.FileContents(u"/New folder/3") == uploads[2].contents);
    result = mount.Run(R"(rmdir "$M/New folder")");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("Directory not empty"), std::string::npos) << result.output;
    // The refused rmdir left the file in place.
    EXPECT_TRUE(mount.FileContents(u"/New folder/3"));
    result = mount.Run(R"(rm "$M/New folder/3" && rmdir "$M/New folder")");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(mount.CodeOf(u"/New folder"));

    // What the gallery cannot do is refused with the error users know, and changes nothing.
    const std::string logo_before = mount.FileContents(u"/Graphics/logo.bmp").value_or("");
    const struct {
        std::string command;
        std::string error;
    } refusals[] = {
        {"cp \"" + file + R"(" "$M/Graphics/logo.bmp")", "Permission denied"},  // no rewriting in place
        {"cp \"" + file + R"(" "$M/Graphics/LOGO.BMP")", "File exists"},        // the phone ignores case
        {R"(echo more >> "$M/Graphics/logo.bmp")", "Permission denied"},
        {R"(ln "$M/Graphics/logo.bmp" "$M/Graphics/link")", "Operation not permitted"},
        {R"(rm "$M/Photos")", "Is a directory"},
        {R"(cp ")" + file + R"(" "$M/Graphics/%41")", "Invalid argument"},  // a name it would not list
        {R"(mkdir "$M/Tones/)" + std::string(100, 'x') + "\"", "File name too long"},
    };
    // Each refusal must fail with the exact error text a user sees.
    for (const auto& refusal : refusals) {
        result = mount.Run(refusal.command);
        EXPECT_NE(result.status, 0) << refusal.command;
        EXPECT_NE(result.output.find(refusal.error), std::string::npos) << refusal.command << ": " << result.output;
    }
    // None of the refused commands changed logo.bmp or created the case variant or the link, and
    // the folder survived rm.
    EXPECT_TRUE(mount.FileContents(u"/Graphics/logo.bmp") == logo_before);
    EXPECT_FALSE(mount.CodeOf(u"/Graphics/LOGO.BMP"));
    EXPECT_FALSE(mount.CodeOf(u"/Graphics/link"));
    EXPECT_TRUE(mount.CodeOf(u"/Photos"));

    // mv within the gallery copies and deletes, as between two file systems, quietly.
    const std::string ota = mount.FileContents(u"/Graphics/operator.ota").value_or("");
    result = mount.Run(R"(mv "$M/Graphics/operator.ota" "$M/Received files/")");
    EXPECT_EQ(result.status, 0) << result.output;
    // mv must print nothing.
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(mount.CodeOf(u"/Graphics/operator.ota"));
    EXPECT_TRUE(mount.FileContents(u"/Received files/operator.ota") == ota);

    // rm -r of a tree.
    result = mount.Run(R"(rm -r "$M/Photos" && ls "$M")");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(mount.CodeOf(u"/Photos"));
    EXPECT_EQ(result.output.find("Photos"), std::string::npos);
}

// Dau9p appears twice, with and without "--fast"; the distinct names keep the instantiated test
// names unique.
INSTANTIATE_TEST_SUITE_P(OnEveryLink, MountTools,
                         ::testing::Values(MountCase{"Dau9p", Link::Dau9p, {}},
                                           MountCase{"Dau9pFast", Link::Dau9p, {"--fast"}},
                                           MountCase{"Dlr3", Link::Dlr3, {}}, MountCase{"Irda", Link::Irda, {}}),
                         CaseName);

} // namespace
} // namespace vistafold::testing
