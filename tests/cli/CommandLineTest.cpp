// Every command of the tool, run in process against the emulated phone.
#include "tests/cli/CommandLineFixture.h"

#include "pictures/NokiaUtils.h"

#include <gtest/gtest.h>

#include <regex>

namespace vistafold::cli {
namespace {

// --- usage and connection -----------------------------------------------------------

TEST(CommandLineUsage, WrongUsageExitsWithTwoAndOneLine)
{
    // Every case is a usage error: an unknown command or option, an option without its value,
    // options that cannot go together, a port given twice, no way to reach a phone, or a command
    // given too many or too few arguments. Each must exit with 2, print nothing on stdout and
    // print exactly one line on stderr that starts with "vistafold: ".
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", "--emulator"},
        {"--bogus", "ls"},
        {"ls", "--port"},
        {"--mode", "bluetooth", "--emulator", "ls"},
        {"--com", "17", "ls"},
        {"--com", "two", "ls"},
        {"--port", "/dev/null", "--com", "1", "ls"},
        {"ls"},  // no way to the phone
        {"--emulator", "ls", "/", "/Tones"},
        {"--emulator", "get"},
        {"--emulator", "put", "only-one"},
        {"--emulator", "-r", "ls"},
        {"--json=yes", "--emulator", "df"},
        {"--mode", "irda", "--com", "1", "df"},  // infrared has no port
        {"--mode", "irda", "--port", "/dev/null", "df"},
    };
    for (const auto& args : cases) {
        const Result result = RunTool(args);
        // The arguments are joined only to label a failing case in the test output.
        std::string joined;
        for (const auto& arg : args)
            joined += arg + " ";
        EXPECT_EQ(result.status, 2) << joined;
        // CountLines counts newline characters, so a value of one means a single message that ends
        // with its own newline.
        EXPECT_EQ(CountLines(result.err), 1) << joined << "\n" << result.err;
        EXPECT_TRUE(result.err.starts_with("vistafold: ")) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST(CommandLineUsage, HelpListsEveryCommand)
{
    const Result result = RunTool({"--help"});
    EXPECT_EQ(result.status, 0);
    // Each command name is searched for with two leading spaces, so it must appear indented as an
    // entry of the command list and not just somewhere in the text.
    for (const char* command : {"info", "ls", "tree", "get", "put", "mkdir", "rm", "df", "time", "picture"})
        EXPECT_NE(result.out.find(std::string("  ") + command), std::string::npos) << command;
}

TEST(CommandLineUsage, PictureCommandsNeedNoPhone)
{
    // The picture commands work on a local file and take no port. A missing file is a runtime
    // failure with status 1, while a bare "picture" is a usage error with status 2.
    const Result result = RunTool({"picture", "show", "/no/such/picture.ota"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(CountLines(result.err), 1) << result.err;
    EXPECT_EQ(RunTool({"picture"}).status, 2);
}

TEST_F(CommandLineTest, APhoneThatStaysSilentIsNoPhone)
{
    EmulatorOptions options;
    // The hook answers true for every message type and payload, so the emulator never replies and
    // the tool must give up with status 3.
    options.ignore_request = [](std::uint8_t, const std::string&) { return true; };
    StartPhone(options);
    const Result result = Phone({"df"});
    EXPECT_EQ(result.status, 3);
    // Only the start of the message is fixed, up to the device path and the space after it; the
    // rest of the line is not checked.
    EXPECT_TRUE(result.err.starts_with("vistafold: cannot connect to the phone: no phone answered on " +
                                       phone_->DevicePath() + " "))
        << result.err;
    EXPECT_EQ(CountLines(result.err), 1);
}

TEST_F(CommandLineTest, FrameLogsAreWritten)
{
    StartPhone();
    const fs::path in_log = dir_ / "in.log", out_log = dir_ / "out.log";
    const Result result = Phone({"--in-log", in_log.string(), "--out-log", out_log.string(), "df"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Only the direction markers are checked: ">> " in the outgoing log and "-- " in the incoming
    // one.
    EXPECT_NE(ReadFile(out_log).find(">> "), std::string::npos);
    EXPECT_NE(ReadFile(in_log).find("-- "), std::string::npos);
}

// --- reading ------------------------------------------------------------------------

TEST_F(CommandLineTest, InfoAndTimeShowThePhone)
{
    EmulatorOptions options;
    // The emulated clock starts at 12:30:00 on 29 February, a leap day. The checks below accept
    // any time from 12:30:00 to 12:39:59, so the clock may advance while the test runs.
    options.clock = platform::DateTimeParts{2024, 2, 29, 12, 30, 0, 0};
    StartPhone(options);
    Result result = Phone({"info"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("product code  NHL-4U\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("model         6610\n"), std::string::npos);
    EXPECT_NE(result.out.find("IMEI          351234567890123\n"), std::string::npos);
    EXPECT_NE(result.out.find("phone clock   2024-02-29 12:3"), std::string::npos);
    EXPECT_NE(result.out.find("free memory   1500000 bytes"), std::string::npos);
    // The emulated 6610 reports its battery when asked; its signal it never sends.
    EXPECT_NE(result.out.find("battery       71 %\nsignal        unknown\n"), std::string::npos) << result.out;

    result = Phone({"--json", "info"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The JSON form carries the same values, and the signal the phone never sends is written as
    // null.
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(\{"product_code":"NHL-4U","model":"6610","imei":"351234567890123","phone_time":"2024-02-29 12:3\d:\d\d","free_memory":1500000,"battery":71,"signal":null\}\n)")))
        << result.out;

    result = Phone({"time"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(2024-02-29 12:3\d:\d\d\n)"))) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST_F(CommandLineTest, LsListsAFolderByPathOrCode)
{
    StartPhone();
    Result result = Phone({"ls"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The root listing has one heading line and four folders, so five newlines in all.
    EXPECT_EQ(CountLines(result.out), 5);  // heading and four folders
    // A folder row shows "-" for its size, then the date, a numeric code, and the name with a
    // trailing slash.
    EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(\nfolder +- +2003-08-14 09:00:00  \d+ +Received files/\n)")))
        << result.out;

    result = Phone({"ls", "/Graphics"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The expected size comes from the emulator's own copy of the file, so the check does not
    // depend on the picture bytes.
    const std::string logo_size = std::to_string(phone_->FileContents(u"/Graphics/logo.bmp")->size());
    EXPECT_TRUE(std::regex_search(
        result.out, std::regex("\nfile +" + logo_size + "  2003-08-14 09:12:30  \\d+ +logo\\.bmp\n")))
        << result.out;

    // The folder is addressed by its numeric code instead of a path. The output is a one-entry
    // array, and the name's "\xC3\xBC" is the UTF-8 form of "ü".
    const std::string code = std::to_string(*phone_->CodeOf(u"/Photos"));
    result = Phone({"--json", "ls", code});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::regex_match(result.out,
                                 std::regex(R"(\[\{"name":"Z\xC3\xBCrich 2003","code":\d+,"folder":true,"size":0,"date":"2003-12-24 16:00:00"\}\]\n)")))
        << result.out;

    // A file path lists that file alone: one heading line and one row.
    result = Phone({"ls", "/Graphics/logo.bmp"});  // a file lists itself
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(CountLines(result.out), 2);
}

TEST_F(CommandLineTest, UnknownObjectsFailWithOneLine)
{
    StartPhone();
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"ls", "/Nope"}, "vistafold: ls: no such object in the gallery: /Nope\n"},
        {{"tree", "/Graphics/none/deeper"}, "vistafold: tree: no such object in the gallery: /Graphics/none\n"},
        {{"get", "/Graphics/logo.bmp/x"}, "vistafold: get: /Graphics/logo.bmp is not a folder\n"},
        {{"rm", "/Tones/missing.mid"}, "vistafold: rm: no such object in the gallery: /Tones/missing.mid\n"},
        {{"get", "/graphics/LOGO.BMP"}, "vistafold: get: no such object in the gallery: /graphics\n"},
    };
    // Each error names the first path component that failed. "/Graphics/none/deeper" stops at
    // "/Graphics/none", and "/graphics/LOGO.BMP" stops at "/graphics". Descending through a file
    // reports that it is not a folder.
    for (const auto& c : cases) {
        const Result result = Phone(c.args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
    }
    // An unknown numeric code gets its own message, and only its start is checked.
    const Result by_code = Phone({"ls", "123456"});
    EXPECT_EQ(by_code.status, 1);
    EXPECT_TRUE(by_code.err.starts_with("vistafold: ls: no object 123456 in the gallery")) << by_code.err;
    EXPECT_EQ(CountLines(by_code.err), 1);
}

TEST_F(CommandLineTest, TreeReadsEveryObjectOnce)
{
    StartPhone();
    // The log is cleared first, so ObjectReads counts only the requests made by tree.
    phone_->ClearReceivedMessages();
    Result result = Phone({"tree"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Thirteen reads for thirteen objects means that no object was fetched twice while the tree
    // was drawn.
    EXPECT_EQ(ObjectReads(), 13);  // the root and twelve objects below it
    EXPECT_NE(result.out.find("├── Photos/\n│   └── Z\xC3\xBCrich 2003/\n│       └── Lake.bmp  ("), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("└── Received files/\n"), std::string::npos);

    // In JSON, a subtree is nested through "children" arrays, from /Photos down to Lake.bmp.
    result = Phone({"--json", "tree", "/Photos"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::regex_match(
        result.out,
        std::regex(R"(\{"name":"Photos",.*"children":\[\{"name":"Z\xC3\xBCrich 2003",.*"children":\[\{"name":"Lake.bmp","code":\d+,"folder":false,.*\}\]\}\]\}\n)")))
        << result.out;
}

// --- downloads ----------------------------------------------------------------------

TEST_F(CommandLineTest, GetWritesTheFileWhereAsked)
{
    StartPhone();
    const std::string sunset = *phone_->FileContents(u"/Graphics/Sunset.bmp");

    const fs::path file = dir_ / "copy.bmp";
    Result result = Phone({"get", "/Graphics/Sunset.bmp", file.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(file), sunset);
    // Given a file path, get writes there and reports the source path, the byte count and the
    // target.
    EXPECT_EQ(result.out, "saved /Graphics/Sunset.bmp (" + std::to_string(sunset.size()) + " bytes) to " +
                              file.string() + "\n");

    // Into a directory, under the phone's name; by code as well.
    const std::string code = std::to_string(*phone_->CodeOf(u"/Tones/Ring ring.mid"));
    // The object is given by its code and the target is a directory, so the file is saved under
    // its name on the phone. In JSON, "object" repeats the argument as typed, here the code.
    result = Phone({"--json", "get", code, dir_.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(dir_ / "Ring ring.mid"), *phone_->FileContents(u"/Tones/Ring ring.mid"));
    EXPECT_TRUE(result.out.starts_with("[{\"object\":\"" + code + "\",\"code\":" + code)) << result.out;

    // A folder without -r is refused with status 1, and the message points to get -r.
    result = Phone({"get", "/Tones"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("use get -r"), std::string::npos);
}

// --fast asks for 1000-byte blocks; a phone that serves less gets its link's 100 from
// the first short or refused block on, and the file still comes whole.
TEST_F(CommandLineTest, FastGetAsksForLargeBlocksAndFallsBack)
{
    struct Case {
        const char* name;
        std::uint32_t longest_block;
        bool cut_long_blocks;
        // These are the lengths asked for by the first GET_FILE requests, in the order they were
        // sent.
        std::vector<std::uint32_t> first_lengths;  // of the GET_FILE requests
    };
    const Case cases[] = {
        {"a phone that serves 1000 bytes", 1000, false, {1000, 1000}},
        {"a phone that refuses more than 500", 500, false, {1000, 100, 100}},
        {"a phone that cuts blocks to 500", 500, true, {1000, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions options;
        options.longest_block = c.longest_block;
        options.cut_long_blocks = c.cut_long_blocks;
        // Each case replaces phone_ with a new emulator, so every case starts with its own empty
        // message log.
        StartPhone(options);
        const std::string picture = *phone_->FileContents(u"/Graphics/Sunset.bmp");
        // A picture of more than 2000 bytes needs several blocks, so there are enough requests to
        // compare with every expected list.
        ASSERT_GT(picture.size(), 2000u);
        const fs::path file = dir_ / "sunset.bmp";
        const Result result = Phone({"--fast", "get", "/Graphics/Sunset.bmp", file.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadFile(file), picture);

        std::vector<std::uint32_t> lengths;
        // The GET_FILE requests are picked out of the log, and the four bytes at offset 14 are
        // turned into the requested length by BytesToInt.
        for (const auto& message : phone_->ReceivedMessages())
            if (message.type == 0x6D && message.payload.size() >= 18 && message.payload[3] == 0x0E)
                lengths.push_back(BytesToInt(message.payload.substr(14, 4)));
        ASSERT_GE(lengths.size(), c.first_lengths.size());
        // Only the first requests are compared; the ones after them may ask for any length.
        EXPECT_EQ(std::vector<std::uint32_t>(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(c.first_lengths.size())),
                  c.first_lengths);
    }
}

TEST_F(CommandLineTest, GetRecursiveCopiesAFolderTree)
{
    StartPhone();
    const fs::path target = dir_ / "photos";
    // The target does not exist yet, so it becomes the copied folder itself and the subfolder
    // lands directly inside it.
    const Result result = Phone({"get", "-r", "/Photos", target.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(target / fs::path(u8"Z\u00FCrich 2003") / "Lake.bmp"), *phone_->FileContents(u"/Photos/Z\u00FCrich 2003/Lake.bmp"));

    // Into an existing directory, the folder goes in under its own name.
    const Result again = Phone({"get", "-r", "/Tones", dir_.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(dir_ / "Tones" / "Beep.mid"), *phone_->FileContents(u"/Tones/Beep.mid"));
    EXPECT_EQ(CountLines(again.out), 3);
}

// --- changes ------------------------------------------------------------------------

TEST_F(CommandLineTest, PutUploadsFilesThatComeBackIdentical)
{
    StartPhone();
    const fs::path a = dir_ / "a.bin", b = dir_ / fs::path(u8"b \u00E9.txt");
    std::string data_a;
    // The 3000 bytes cycle through the values 0 to 252, so the upload spans several blocks and
    // includes zero bytes and bytes above 127.
    for (int i = 0; i < 3000; ++i)
        data_a += static_cast<char>(i % 253);
    WriteFile(a, data_a);
    WriteFile(b, "second file");

    // The paths are passed through Utf8, so the name with "é" reaches the tool the same way on
    // every system.
    Result result = Phone({"put", Utf8(a), Utf8(b), "/Received files"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(CountLines(result.out), 2);
    EXPECT_EQ(phone_->FileContents(u"/Received files/a.bin"), data_a);
    EXPECT_EQ(phone_->FileContents(u"/Received files/b \u00E9.txt"), "second file");

    const fs::path back = dir_ / "back.bin";
    result = Phone({"get", "/Received files/a.bin", back.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(back), data_a);
}

TEST_F(CommandLineTest, PutChecksEveryLocalFileBeforeSendingAny)
{
    StartPhone();
    const fs::path present = dir_ / "present.txt";
    WriteFile(present, "here");
    phone_->ClearReceivedMessages();
    // One named file is missing, so nothing may be sent. present.txt is not created, and
    // ObjectReads stays 0, which means the local files are checked before the gallery is even
    // read.
    Result result = Phone({"put", present.string(), (dir_ / "absent.txt").string(), "/"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vistafold: put: cannot read " + (dir_ / "absent.txt").string() + ": no such file\n");
    EXPECT_FALSE(phone_->CodeOf(u"/present.txt"));
    EXPECT_EQ(ObjectReads(), 0);

    result = Phone({"put", present.string(), "/Graphics/logo.bmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vistafold: put: /Graphics/logo.bmp is not a folder\n");
}

TEST_F(CommandLineTest, MkdirAndRm)
{
    StartPhone();
    Result result = Phone({"--json", "mkdir", "/Photos", "New"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The code printed by mkdir is checked against the one the emulator assigned.
    const auto code = phone_->CodeOf(u"/Photos/New");
    ASSERT_TRUE(code);
    EXPECT_EQ(result.out, "{\"name\":\"New\",\"code\":" + std::to_string(*code) + "}\n");

    // Only the start of the error is fixed; the rest of the message comes from the phone's
    // refusal.
    result = Phone({"mkdir", "/Photos", "new"});  // the phone compares names without case
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("vistafold: mkdir: new in /Photos: ")) << result.err;
    // A slash in the new name is a usage error with status 2, not a phone error.
    EXPECT_EQ(Phone({"mkdir", "/Photos", "a/b"}).status, 2);

    result = Phone({"rm", "/Photos/New"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "deleted /Photos/New (code " + std::to_string(*code) + ")\n");
    EXPECT_FALSE(phone_->CodeOf(u"/Photos/New"));

    EXPECT_EQ(Phone({"rm", "/"}).err, "vistafold: rm: the gallery's root folder cannot be deleted\n");
    // A folder that still holds files is refused with status 1 and stays in place.
    result = Phone({"rm", "/Tones"});  // not empty
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(phone_->CodeOf(u"/Tones"));
}

TEST_F(CommandLineTest, DfShowsTheFreeMemory)
{
    EmulatorOptions options;
    options.free_memory = 2'000'000;
    StartPhone(options);
    const Result result = Phone({"df"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The shown value is 2000000 / 1000000 = 2.0 MB; a divisor of 1024 × 1024 would give 1.9
    // instead.
    EXPECT_EQ(result.out, "free memory: 2000000 bytes (2.0 MB)\n");
}

} // namespace
} // namespace vistafold::cli
