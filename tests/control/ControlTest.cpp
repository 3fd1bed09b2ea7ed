// The gallery control against the emulated phone on a serial line.
#include "tests/control/ControlFixture.h"

#include "control/VistafoldComp.h"
#include "gallery/NokiaAppLoader.h"
#include "platform/DateTime.h"
#include "platform/MessageLoop.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

namespace vistafold::testing {
namespace {

// --- without a phone ----------------------------------------------------------------

TEST_F(ControlTest, StartsInvisibleAndDisconnectedAndKeepsItsSize)
{
    // These reads run on the fixture's control before any phone is started, so they are the values
    // a newly built control holds.
    EXPECT_EQ(control_.GetState(), 0);
    EXPECT_FALSE(control_.Visible());
    EXPECT_FALSE(control_.TabStop());
    EXPECT_TRUE(control_.Enabled());
    EXPECT_EQ(control_.Width(), 32);
    EXPECT_EQ(control_.Height(), 32);
    EXPECT_EQ(control_.ObjectName(), u"");
    EXPECT_EQ(control_.ObjectCode(), 0u);
    EXPECT_FALSE(control_.IsDir());
    EXPECT_EQ(control_.ComNumber(), 0);
    EXPECT_EQ(control_.ConnectionMode(), 0);

    // A host that shows and resizes the control gets it back small and hidden after
    // loading its settings, and small after painting.
    control_.SetVisible(true);
    // The host shows the control and widens it to 200; Loaded must undo both, leaving it hidden
    // and 32 wide again.
    control_.SetWidth(200);
    control_.Loaded();
    EXPECT_FALSE(control_.Visible());
    EXPECT_EQ(control_.Width(), 32);
    // Paint restores the height in the same way: 90 is written, and 32 is read back after
    // painting.
    control_.SetHeight(90);
    control_.Paint();
    EXPECT_EQ(control_.Height(), 32);
}

TEST_F(ControlTest, ConnectionModeTakesOnlyTheThreeModes)
{
    // Writes run in order on one control. 1 and 2 read back unchanged, 3 and -1 both read back as
    // 2, and 5 reads back as 0, so values outside 0..2 are not all treated alike.
    const struct {
        int written, expected;
    } cases[] = {{1, 1}, {2, 2}, {3, 2}, {-1, 2}, {0, 0}, {5, 0}};
    for (const auto& c : cases) {
        control_.SetConnectionMode(c.written);
        EXPECT_EQ(control_.ConnectionMode(), c.expected) << "after writing " << c.written;
    }
}

// No phone is started here, so port_ stays at kPort. Each call below must fail without touching
// the disk.
TEST_F(ControlTest, OperationsWithoutAPhoneFailAndWriteNothing)
{
    const fs::path target = dir_.Path() / "file.bin";
    EXPECT_FALSE(control_.GetGalleryParameters());
    EXPECT_FALSE(control_.GetObjectParameters(RootFolderCode));
    // GetObjectParameters stores the requested code as the current object before it finds there is
    // no connection, so the code changes even though the read fails.
    EXPECT_EQ(control_.ObjectCode(), RootFolderCode);  // set before the read is tried
    EXPECT_FALSE(control_.GetFirst());
    EXPECT_FALSE(control_.GetNext());
    EXPECT_FALSE(control_.DeleteObject(RootFolderCode));
    EXPECT_FALSE(control_.DownloadFile(RootFolderCode, target.u16string()));
    // A failed download must not create the target file, not even an empty one.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(control_.CreateFolder(RootFolderCode, u"New"), 0u);
    EXPECT_EQ(control_.GetFreeMemory(), 0u);
    // The message checked is the one left by the failing calls, GetFreeMemory being the last of
    // them.
    EXPECT_EQ(control_.LastError(), "no phone is connected");
    EXPECT_EQ(control_.GetIMEI(), u"");
    EXPECT_EQ(control_.GetPhoneTime(), 0.0);  // not the computer's clock
    EXPECT_EQ(control_.GetState(), 0);
}

TEST_F(ControlTest, OpenWithoutAPortFailsWithAReason)
{
    // StartPhone was never called, so the COM number is still 0 and Open fails before any serial
    // traffic, with an error that names the number.
    EXPECT_FALSE(control_.Open());
    EXPECT_EQ(control_.LastError(), "no serial port chosen (COM number 0)");
    EXPECT_EQ(control_.GetState(), 0);
}

// --- opening ------------------------------------------------------------------------

TEST_F(ControlTest, OpensAndClosesInBothCableModes)
{
    // Both cable modes are tried in turn on the same fixture control. The emulator's dlr3 option
    // is set to match the mode the control is told to use.
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "DAU-9P" : "DLR-3");
        EmulatorOptions options;
        options.dlr3 = mode == 1;
        control_.SetConnectionMode(mode);
        OpenPhone(options);
        EXPECT_EQ(control_.GetState(), 1);
        EXPECT_EQ(control_.LastError(), "");
        // NHL-4U is the product code the emulator reports when no product_code option is given.
        EXPECT_EQ(control_.ProductCode(), "NHL-4U");
        control_.Close();
        EXPECT_EQ(control_.GetState(), 0);
        // Dropping the emulator after Close means the next mode starts against a fresh phone.
        phone_.reset();
    }
}

TEST_F(ControlTest, KeepsOnlyPhonesWithTheNewGallery)
{
    // The NHL-4 and RH-9 product codes are accepted. NHM-8 and NHM-5 are refused, and the
    // refusal's error text must contain the rejected code.
    const struct {
        const char* product_code;
        bool kept;
    } cases[] = {{"NHL-4", true}, {"RH-9", true}, {"NHM-8", false}, {"NHM-5", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product_code);
        EmulatorOptions options;
        options.product_code = c.product_code;
        StartPhone(options);
        EXPECT_EQ(control_.Open(), c.kept);
        EXPECT_EQ(control_.GetState(), c.kept ? 1 : 0);
        if (!c.kept) {
            EXPECT_NE(control_.LastError().find(c.product_code), std::string::npos) << control_.LastError();
        }
        // Close is called in both outcomes, so it must be harmless on a control whose Open failed.
        control_.Close();
        phone_.reset();
    }
}

TEST_F(ControlTest, OpenCalledWhileOpenWaitsReturnsFalseAtOnce)
{
    StartPhone();
    bool nested_ran = false;
    // The result starts as true, so the test passes only if the nested Open actually ran and
    // returned false.
    bool nested_result = true;
    // Runs from the message processing of the outer Open's first wait for the phone.
    platform::MessageLoop::Main().Post([&] {
        nested_result = control_.Open();
        nested_ran = true;
    });
    // While it waits for the phone, the outer Open processes posted messages and so runs the
    // lambda. The nested Open must refuse at once, and the outer Open must still connect.
    EXPECT_TRUE(control_.Open()) << control_.LastError();
    EXPECT_TRUE(nested_ran);
    EXPECT_FALSE(nested_result);
    EXPECT_EQ(control_.GetState(), 1);
}

TEST_F(ControlTest, APhoneThatDoesNotAnswerIsNotConnected)
{
    EmulatorOptions options;
    // The emulator ignores every request, so Open gets no answer. The error must name the port the
    // phone is really served on, which is taken from port_.
    options.ignore_request = [](std::uint8_t, const std::string&) { return true; };
    StartPhone(options);
    EXPECT_FALSE(control_.Open());
    EXPECT_NE(control_.LastError().find("no phone answered on COM" + std::to_string(port_)), std::string::npos)
        << control_.LastError();
    EXPECT_EQ(control_.GetState(), 0);
}

TEST_F(ControlTest, DestroyingAConnectedControlSignsOffAndFreesThePort)
{
    StartPhone();
    {
        // This second control uses the same port inside a block, so its destructor runs at the
        // closing brace.
        TTesselVistafold first;
        first.SetComNumber(port_);
        ASSERT_TRUE(first.Open()) << first.LastError();
        // Handshake traffic is cleared, so only the messages sent during destruction are inspected
        // below.
        phone_->ClearReceivedMessages();
    }
    bool signed_off = false;
    for (const auto& message : phone_->ReceivedMessages())
        signed_off |= message.type == 0x10 && message.payload == std::string("\x00\x01\x00\x10\x00", 5);
    EXPECT_TRUE(signed_off) << "no 7110_DEINIT for the 6610";
    // Opening the fixture's control on the same port shows that the destroyed control released it.
    EXPECT_TRUE(control_.Open()) << control_.LastError();
}

// --- the cursor ---------------------------------------------------------------------

TEST_F(ControlTest, CursorWalksTheRootFolderAndStopsAtItsEnd)
{
    OpenPhone();
    EXPECT_FALSE(control_.GetNext());  // before any GetFirst
    // GetGalleryParameters reads the root, makes it the current folder, and fills ObjectList with
    // its four entry codes.
    ASSERT_TRUE(control_.GetGalleryParameters()) << control_.LastError();
    EXPECT_TRUE(control_.IsDir());
    const std::vector<std::uint32_t> root = control_.ObjectList();
    ASSERT_EQ(root.size(), 4u);

    std::vector<std::u16string> names;
    // GetFirst and GetNext each step to the next code of ObjectList and read that object into the
    // current-object properties. names.size() doubles as the index of the expected code.
    for (bool more = control_.GetFirst(); more; more = control_.GetNext()) {
        EXPECT_EQ(control_.LastError(), "");
        EXPECT_EQ(control_.ObjectCode(), root[names.size()]);
        names.push_back(control_.ObjectName());
        EXPECT_EQ(control_.GetState(), 1);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Graphics", u"Tones", u"Photos", u"Received files"}));
    EXPECT_FALSE(control_.GetNext());  // stays at the end until GetFirst
    // GetFirst restarts from the first entry, even after the end was reached.
    EXPECT_TRUE(control_.GetFirst());
    EXPECT_EQ(control_.ObjectName(), u"Graphics");
}

TEST_F(ControlTest, ANewFolderReadDoesNotResetTheCursor)
{
    OpenPhone();
    ASSERT_TRUE(control_.GetGalleryParameters());
    ASSERT_TRUE(control_.GetFirst());
    ASSERT_TRUE(control_.GetNext());  // two entries visited

    // Reading a new folder replaces ObjectList with its three entries but keeps the cursor at
    // index 2. The next GetNext therefore lands on entry 2 of the new list, not on entry 0.
    ASSERT_TRUE(control_.GetObjectParameters(CodeOf(u"/Tones")));
    ASSERT_EQ(control_.ObjectList().size(), 3u);
    ASSERT_TRUE(control_.GetNext());  // the third entry of the new list
    EXPECT_EQ(control_.ObjectCode(), control_.ObjectList()[2]);
    EXPECT_EQ(control_.ObjectName(), u"Alarm.amr");
    // Index 3 is past the three entries, so the cursor is at the end.
    EXPECT_FALSE(control_.GetNext());
}

TEST_F(ControlTest, ACodeSetWhileAReadWaitsDoesNotPairWithTheNameRead)
{
    // A host's handler (the demo window's selection) sets the current code while the
    // control waits for the phone: the object read is still the current one, whole.
    OpenPhone();
    ASSERT_TRUE(control_.GetGalleryParameters());
    // Graphics and Tones are the first two root entries. The three reads run in array order on one
    // cursor, so GetFirst yields Graphics and the following GetNext yields Tones.
    const std::uint32_t graphics = CodeOf(u"/Graphics"), tones = CodeOf(u"/Tones");
    const struct {
        const char* what;
        std::function<void()> read;
        std::uint32_t code;
        const char16_t* name;
    } reads[] = {
        {"GetFirst", [&] { control_.GetFirst(); }, graphics, u"Graphics"},
        {"GetNext", [&] { control_.GetNext(); }, tones, u"Tones"},
        {"GetObjectParameters", [&] { control_.GetObjectParameters(graphics); }, graphics, u"Graphics"},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        // The posted handler runs while the read waits for the phone and writes the root's code.
        // The read must still finish with the name and code of the object it fetched, never the
        // new code paired with the old name.
        platform::MessageLoop::Main().Post([&] { control_.SetObjectCode(RootFolderCode); });
        r.read();
        EXPECT_EQ(control_.ObjectName(), r.name);
        EXPECT_EQ(control_.ObjectCode(), r.code);
    }
}

TEST_F(ControlTest, FolderReadsReportFilesAndEmptyFoldersAsFalseButReadThem)
{
    OpenPhone();
    const std::uint32_t logo = CodeOf(u"/Graphics/logo.bmp");
    // GetObjectParameters returns true only for a folder with entries. A file returns false
    // without an error, yet its name, size, date and directory flag are still read.
    EXPECT_FALSE(control_.GetObjectParameters(logo));
    EXPECT_EQ(control_.LastError(), "");
    EXPECT_EQ(control_.ObjectName(), u"logo.bmp");
    EXPECT_EQ(control_.ObjectSize(), phone_->FileContents(u"/Graphics/logo.bmp")->size());
    EXPECT_FALSE(control_.IsDir());
    // The decoded date is compared against the emulator's sample file by year and minute only.
    const auto parts = platform::DecodeDateTime(control_.ObjectDate());
    EXPECT_EQ(parts.year, 2003);
    EXPECT_EQ(parts.minute, 12);

    // An empty folder also returns false, but here IsDir reports true.
    EXPECT_FALSE(control_.GetObjectParameters(CodeOf(u"/Received files")));
    EXPECT_EQ(control_.ObjectName(), u"Received files");
    EXPECT_TRUE(control_.IsDir());

    // The empty list leaves the current object alone.
    EXPECT_FALSE(control_.GetFirst());
    EXPECT_EQ(control_.ObjectName(), u"Received files");

    // Writing the code moves nothing else.
    control_.SetObjectCode(42);
    EXPECT_EQ(control_.ObjectCode(), 42u);
    EXPECT_EQ(control_.ObjectName(), u"Received files");
}

TEST_F(ControlTest, AnEntryThatCannotBeReadStillMovesTheCursor)
{
    OpenPhone();
    ASSERT_TRUE(control_.GetObjectParameters(CodeOf(u"/Graphics")));
    const std::vector<std::uint32_t> entries = control_.ObjectList();
    // Deleting on the phone does not refresh ObjectList, so entries[0] still names a code the
    // phone no longer has.
    ASSERT_TRUE(control_.DeleteObject(entries[0]));  // the list still holds it

    // GetFirst returns true because the cursor moved, even though reading that entry failed. The
    // current name stays that of the previously read object, and an error is recorded.
    EXPECT_TRUE(control_.GetFirst());
    EXPECT_EQ(control_.ObjectCode(), entries[0]);
    EXPECT_EQ(control_.ObjectName(), u"Graphics");  // unchanged by the failed read
    EXPECT_NE(control_.LastError(), "");
    // The next successful read clears LastError again.
    EXPECT_TRUE(control_.GetNext());
    EXPECT_EQ(control_.ObjectCode(), entries[1]);
    EXPECT_EQ(control_.LastError(), "");
}

TEST_F(ControlTest, AnEmptyFileReadsAsAFolder)
{
    OpenPhone();
    const fs::path empty = dir_.Path() / "empty.txt";
    WriteFile(empty, "");
    // A zero-byte local file is uploaded into the root.
    ASSERT_TRUE(control_.UploadFile(RootFolderCode, empty.u16string(), u"empty.txt")) << control_.LastError();
    EXPECT_FALSE(control_.GetObjectParameters(CodeOf(u"/empty.txt")));
    EXPECT_EQ(control_.ObjectSize(), 0u);
    // With a size of 0, IsDir reports true for this file, and GetObjectParameters returns false
    // just as for an empty folder.
    EXPECT_TRUE(control_.IsDir());
}

// --- downloads ----------------------------------------------------------------------

TEST_F(ControlTest, DownloadsAFileByteForByteWithProgress)
{
    OpenPhone();
    const std::string expected = *phone_->FileContents(u"/Graphics/Sunset.bmp");
    std::uint64_t last_done = 0, last_total = 0;
    int calls = 0;
    // Progress must never go backwards and must end with both counts at the file size. More than
    // one call shows the file arrived in several steps.
    control_.OnProgress = [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_GE(done, last_done);
        last_done = done;
        last_total = total;
        ++calls;
    };
    // A non-ASCII target name arrives as UTF-8 on the disk.
    const fs::path target = dir_.Path() / u8"Sonnenuntergang \u00FC.bmp";
    // Success is judged by the bytes on disk under the non-ASCII name.
    ASSERT_TRUE(control_.DownloadFile(CodeOf(u"/Graphics/Sunset.bmp"), target.u16string())) << control_.LastError();
    EXPECT_EQ(ReadFile(target), expected);
    EXPECT_EQ(last_done, expected.size());
    EXPECT_EQ(last_total, expected.size());
    EXPECT_GT(calls, 1);
    EXPECT_EQ(control_.GetState(), 1);
    // Exactly one name in the temporary directory means no temporary file is left beside the
    // target.
    EXPECT_EQ(dir_.Names().size(), 1u);
}

TEST_F(ControlTest, AFailedDownloadKeepsWhatWasAtTheTarget)
{
    OpenPhone();
    const fs::path target = dir_.Path() / "keep.bin";
    WriteFile(target, "old content");
    // A folder, and a code the phone does not know.
    EXPECT_FALSE(control_.DownloadFile(CodeOf(u"/Graphics"), target.u16string()));
    EXPECT_FALSE(control_.DownloadFile(0x0001FFF0, target.u16string()));
    EXPECT_NE(control_.LastError(), "");
    EXPECT_EQ(ReadFile(target), "old content");
    // A directory that does not exist.
    EXPECT_FALSE(control_.DownloadFile(CodeOf(u"/Graphics/logo.bmp"), (dir_.Path() / "no/such/x").u16string()));
    EXPECT_NE(control_.LastError().find("no/such"), std::string::npos) << control_.LastError();
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"keep.bin"});
}

// --- changes ------------------------------------------------------------------------

TEST_F(ControlTest, ANewFolderBecomesTheCurrentObject)
{
    OpenPhone();
    // The name contains non-ASCII letters, so it passes through the name encoding on the way to
    // the phone and again when read back.
    const std::uint32_t code = control_.CreateFolder(CodeOf(u"/Photos"), u"Holiday \u00E9t\u00E9");
    ASSERT_NE(code, 0u) << control_.LastError();
    EXPECT_EQ(code, CodeOf(u"/Photos/Holiday \u00E9t\u00E9"));
    // On success CreateFolder returns the new code and makes the new folder the current object.
    EXPECT_EQ(control_.ObjectCode(), code);
    EXPECT_EQ(control_.ObjectName(), u"Holiday \u00E9t\u00E9");
    EXPECT_TRUE(control_.IsDir());
    EXPECT_EQ(control_.GetState(), 1);

    // This name differs from the existing folder's name only in letter case, yet it counts as
    // taken.
    EXPECT_EQ(control_.CreateFolder(CodeOf(u"/Photos"), u"holiday \u00E9t\u00E9"), 0u);  // name taken
    EXPECT_NE(control_.LastError(), "");
    // A failed create leaves the current object as it was.
    EXPECT_EQ(control_.ObjectCode(), code);
}

TEST_F(ControlTest, AnUploadedFileBecomesTheCurrentObjectAndDownloadsIdentical)
{
    OpenPhone();
    std::string data;
    // Because 7 and 256 share no factor, the first 256 bytes of i * 7 % 256 take every byte value
    // once. The 2500 bytes therefore cover all values.
    for (int i = 0; i < 2500; ++i)
        data += static_cast<char>(i * 7 % 256);
    const fs::path local = dir_.Path() / "local.bin";
    WriteFile(local, data);
    std::uint64_t last_done = 0;
    control_.OnProgress = [&](std::uint64_t done, std::uint64_t) { last_done = done; };

    // After a successful upload, the control reads the new object back, so the code, name and size
    // below describe the uploaded file.
    ASSERT_TRUE(control_.UploadFile(CodeOf(u"/Received files"), local.u16string(), u"upload.bin"))
        << control_.LastError();
    EXPECT_EQ(last_done, data.size());
    EXPECT_EQ(control_.ObjectCode(), CodeOf(u"/Received files/upload.bin"));
    EXPECT_EQ(control_.ObjectName(), u"upload.bin");
    EXPECT_EQ(control_.ObjectSize(), data.size());
    EXPECT_FALSE(control_.IsDir());
    EXPECT_EQ(phone_->FileContents(u"/Received files/upload.bin"), data);

    const fs::path back = dir_.Path() / "back.bin";
    // Downloading the new object must give back exactly the bytes that were uploaded.
    ASSERT_TRUE(control_.DownloadFile(control_.ObjectCode(), back.u16string())) << control_.LastError();
    EXPECT_EQ(ReadFile(back), data);
}

TEST_F(ControlTest, UploadOfAMissingFileSendsNothing)
{
    OpenPhone();
    phone_->ClearReceivedMessages();
    const fs::path missing = dir_.Path() / "missing.bin";
    // The missing local file is detected before any gallery request (type 0x6D) is sent, and the
    // connection stays up.
    EXPECT_FALSE(control_.UploadFile(RootFolderCode, missing.u16string(), u"missing.bin"));
    EXPECT_NE(control_.LastError().find("missing.bin"), std::string::npos) << control_.LastError();
    for (const auto& message : phone_->ReceivedMessages())
        EXPECT_NE(message.type, 0x6D) << "a gallery request went out";
    EXPECT_EQ(control_.GetState(), 1);
}

TEST_F(ControlTest, DeletesAnObject)
{
    OpenPhone();
    EXPECT_TRUE(control_.DeleteObject(CodeOf(u"/Tones/Beep.mid")));
    EXPECT_FALSE(phone_->CodeOf(u"/Tones/Beep.mid"));
    // A folder that still holds entries cannot be deleted.
    EXPECT_FALSE(control_.DeleteObject(CodeOf(u"/Tones")));  // not empty
    EXPECT_NE(control_.LastError(), "");
}

// --- phone information --------------------------------------------------------------

TEST_F(ControlTest, KnowsModelAndLevelsWithoutAskingAndReadsFreeMemoryClockAndIMEI)
{
    EmulatorOptions options;
    options.free_memory = 654321;
    options.imei = "350000111122223";
    options.clock = platform::DateTimeParts{2024, 2, 29, 23, 58, 0, 0};
    // Before any connection, the model is empty and both levels read -1.
    EXPECT_EQ(control_.Model(), "");
    EXPECT_EQ(control_.BatteryLevel(), -1);
    EXPECT_EQ(control_.SignalLevel(), -1);
    OpenPhone(options);

    // The model and the levels are known from the connection, and read without a request.
    phone_->ClearReceivedMessages();
    EXPECT_EQ(control_.Model(), "6610");
    EXPECT_EQ(control_.BatteryLevel(), 71) << "75 % as a 6610 counts it: five sevenths";
    EXPECT_EQ(control_.SignalLevel(), -1) << "a 6610 reports its signal only unasked";
    EXPECT_TRUE(phone_->ReceivedMessages().empty());

    EXPECT_EQ(control_.GetFreeMemory(), 654321u);
    EXPECT_EQ(control_.GetIMEI(), u"350000111122223");
    const auto parts = platform::DecodeDateTime(control_.GetPhoneTime());
    EXPECT_EQ(parts.year, 2024);
    EXPECT_EQ(parts.month, 2);
    EXPECT_EQ(parts.day, 29);
    EXPECT_EQ(parts.hour, 23);
    EXPECT_EQ(parts.minute, 58);

    // Close returns the connection-derived values to their disconnected defaults.
    control_.Close();
    EXPECT_EQ(control_.Model(), "");
    EXPECT_EQ(control_.BatteryLevel(), -1);
}

} // namespace
} // namespace vistafold::testing
