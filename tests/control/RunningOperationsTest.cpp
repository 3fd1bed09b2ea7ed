// What the control says and does while an operation runs: State, calls that nest in an
// operation's wait, cancelling, and the folder reads a walk does not repeat.
#include "tests/control/ControlFixture.h"

#include "control/VistafoldComp.h"
#include "gallery/NokiaAppLoader.h"
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace vistafold::testing {
namespace {

class RunningOperationsTest : public ControlTest {
protected:
    std::uint64_t Requests(const std::string& kind) const
    {
        const auto stats = phone_->Stats();
        const auto found = stats.requests_by_kind.find(kind);
        return found == stats.requests_by_kind.end() ? 0 : found->second;
    }

    // Runs `task` from the message processing of the next wait for the phone.
    static void DuringTheNextWait(std::function<void()> task) { platform::MessageLoop::Main().Post(std::move(task)); }

    fs::path LocalFile(std::size_t bytes)
    {
        std::string data;
        for (std::size_t i = 0; i < bytes; ++i)
            data += static_cast<char>(i * 13 % 251);
        const fs::path path = dir_.Path() / "local.bin";
        WriteFile(path, data);
        return path;
    }
};

// Every operation that waits for the phone reads as running (2) from its start to its end,
// and an operation that nests in its wait (a host's timer, a click) does not make it read
// as idle while the outer one still waits.
TEST_F(RunningOperationsTest, StateIsBusyFromTheStartOfTheOutermostOperationToItsEnd)
{
    OpenPhone();
    const fs::path local = LocalFile(300);
    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"GetGalleryParameters", [&] { control_.GetGalleryParameters(); }},
        {"GetObjectParameters", [&] { control_.GetObjectParameters(CodeOf(u"/Tones")); }},
        {"GetFirst", [&] { control_.GetFirst(); }},
        {"DeleteObject", [&] { control_.DeleteObject(CodeOf(u"/Tones/Beep.mid")); }},
        {"DownloadFile",
         [&] { control_.DownloadFile(CodeOf(u"/Graphics/logo.bmp"), (dir_.Path() / "logo").u16string()); }},
        {"UploadFile", [&] { control_.UploadFile(CodeOf(u"/Received files"), local.u16string(), u"up.bin"); }},
        {"CreateFolder", [&] { control_.CreateFolder(CodeOf(u"/Photos"), u"Holiday"); }},
        {"GetFreeMemory", [&] { control_.GetFreeMemory(); }},
        {"GetPhoneTime", [&] { control_.GetPhoneTime(); }},
        {"GetIMEI", [&] { control_.GetIMEI(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<int> while_waiting, after_a_nested_operation;
        DuringTheNextWait([&] {
            while_waiting = control_.GetState();
            control_.GetObjectParameters(CodeOf(u"/Graphics"));
            after_a_nested_operation = control_.GetState();
        });
        c.run();
        ASSERT_TRUE(while_waiting) << "the operation did not wait for the phone";
        EXPECT_EQ(*while_waiting, 2);
        EXPECT_EQ(after_a_nested_operation, 2);
        EXPECT_EQ(control_.GetState(), 1);
    }
}

TEST_F(RunningOperationsTest, OpenIsRefusedWhileAnotherOperationWaits)
{
    OpenPhone();
    std::optional<bool> nested_open;
    DuringTheNextWait([&] { nested_open = control_.Open(); });
    const fs::path target = dir_.Path() / "sunset.bmp";
    EXPECT_TRUE(control_.DownloadFile(CodeOf(u"/Graphics/Sunset.bmp"), target.u16string())) << control_.LastError();
    EXPECT_EQ(nested_open, false);
    EXPECT_EQ(ReadFile(target), *phone_->FileContents(u"/Graphics/Sunset.bmp"));
    EXPECT_EQ(control_.GetState(), 1);
}

// A cancel, or a Close, that comes while an operation runs ends it at its next block; nothing
// of it is left on the disk or on the phone, and the connection stays (Cancel) or is signed
// off once the operation has ended (Close).
TEST_F(RunningOperationsTest, ACancelEndsTheRunningOperationAtItsNextBlock)
{
    enum class Operation { Download, Upload, CursorRead };
    enum class When { AfterTheFirstBlock, DuringTheFirstWait };
    enum class Stop { Cancel, Close };
    const struct {
        const char* name;
        Operation operation;
        When when;
        Stop stop;
        const char* request;          // the kind of request that the operation repeats
        std::uint64_t requests_sent;  // of that kind, when it ended
        const char* error;            // how LastError begins
    } cases[] = {
        {"download, cancelled", Operation::Download, When::AfterTheFirstBlock, Stop::Cancel, "GET_FILE", 1,
         "cancelled at byte 100"},
        {"download, closed", Operation::Download, When::AfterTheFirstBlock, Stop::Close, "GET_FILE", 1,
         "cancelled at byte 100"},
        {"upload, cancelled", Operation::Upload, When::AfterTheFirstBlock, Stop::Cancel, "SET_FILE", 1,
         "cancelled at byte 1000: deleted"},
        {"upload, closed", Operation::Upload, When::AfterTheFirstBlock, Stop::Close, "SET_FILE", 1,
         "cancelled at byte 1000: deleted"},
        {"cursor read, cancelled", Operation::CursorRead, When::DuringTheFirstWait, Stop::Cancel, "READ_FLD", 1,
         "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenPhone();
        const fs::path local = LocalFile(2500);
        const fs::path target = dir_.Path() / "target.bin";
        const std::uint32_t sunset = CodeOf(u"/Graphics/Sunset.bmp"), received = CodeOf(u"/Received files");
        ASSERT_TRUE(control_.GetObjectParameters(CodeOf(u"/Tones")));
        const std::uint64_t before = Requests(c.request);

        const auto stop = [&] { c.stop == Stop::Cancel ? control_.Cancel() : control_.Close(); };
        control_.OnProgress = [&, stopped = false](std::uint64_t, std::uint64_t) mutable {
            if (c.when == When::AfterTheFirstBlock && !stopped) {
                stopped = true;
                stop();
            }
        };
        if (c.when == When::DuringTheFirstWait)
            DuringTheNextWait(stop);
        bool succeeded = true;
        switch (c.operation) {
        case Operation::Download: succeeded = control_.DownloadFile(sunset, target.u16string()); break;
        case Operation::Upload: succeeded = control_.UploadFile(received, local.u16string(), u"up.bin"); break;
        case Operation::CursorRead: succeeded = control_.GetFirst(); break;
        }
        control_.OnProgress = nullptr;

        EXPECT_FALSE(succeeded);
        EXPECT_EQ(control_.LastError().rfind(c.error, 0), 0u) << control_.LastError();
        EXPECT_EQ(Requests(c.request) - before, c.requests_sent);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(phone_->CodeOf(u"/Received files/up.bin"));
        if (c.stop == Stop::Close) {
            EXPECT_EQ(control_.GetState(), 0);
        } else {
            // The cancel is over with the operation: the next one runs as usual.
            EXPECT_EQ(control_.GetState(), 1);
            EXPECT_TRUE(control_.DownloadFile(sunset, target.u16string())) << control_.LastError();
            EXPECT_EQ(ReadFile(target), *phone_->FileContents(u"/Graphics/Sunset.bmp"));
        }
        control_.Close();
        fs::remove(target);
    }
}

TEST_F(RunningOperationsTest, CancelWithoutARunningOperationDoesNothing)
{
    OpenPhone();
    control_.Cancel();
    EXPECT_TRUE(control_.GetGalleryParameters()) << control_.LastError();
    EXPECT_TRUE(control_.GetFirst());
    EXPECT_EQ(control_.LastError(), "");
}

// A walk reads every object once: the cursor's read of an entry serves the folder read of
// the same entry that follows.
TEST_F(RunningOperationsTest, AWalkReadsEveryObjectOnce)
{
    OpenPhone();
    const std::uint64_t before = Requests("READ_FLD");
    ASSERT_TRUE(control_.GetGalleryParameters());
    std::vector<std::uint32_t> queue;
    for (bool more = control_.GetFirst(); more; more = control_.GetNext())
        queue.push_back(control_.ObjectCode());
    std::map<std::uint32_t, std::pair<std::u16string, std::size_t>> folder_reads;  // name, children
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::uint32_t code = queue[next];
        const bool has_children = control_.GetObjectParameters(code);
        EXPECT_EQ(control_.LastError(), "");
        EXPECT_EQ(control_.ObjectCode(), code);
        EXPECT_EQ(control_.ObjectList().empty(), !has_children);
        folder_reads[code] = {control_.ObjectName(), control_.ObjectList().size()};
        if (has_children)
            for (bool more = control_.GetFirst(); more; more = control_.GetNext())
                queue.push_back(control_.ObjectCode());
    }
    const std::uint64_t objects = 1 + queue.size();
    EXPECT_EQ(objects, 13u);  // the sample gallery
    EXPECT_EQ(Requests("READ_FLD") - before, objects);
    // What the folder reads reported is what the phone holds.
    using Read = std::pair<std::u16string, std::size_t>;
    EXPECT_EQ(folder_reads[CodeOf(u"/Tones")], Read(u"Tones", 3));
    EXPECT_EQ(folder_reads[CodeOf(u"/Received files")], Read(u"Received files", 0));
    EXPECT_EQ(folder_reads[CodeOf(u"/Tones/Beep.mid")].first, u"Beep.mid");
}

// Outside a walk a folder read asks the phone, so that it shows what the phone holds now.
TEST_F(RunningOperationsTest, WhatEndsAWalkMakesTheNextFolderReadAskThePhone)
{
    const struct {
        const char* name;
        std::function<void()> run;
    } enders[] = {
        {"GetFreeMemory", [&] { control_.GetFreeMemory(); }},
        {"DeleteObject", [&] { control_.DeleteObject(CodeOf(u"/Tones/Beep.mid")); }},
        {"a new walk", [&] { control_.GetGalleryParameters(); }},
        {"Close and Open", [&] {
             control_.Close();
             control_.Open();
         }},
    };
    for (const auto& ender : enders) {
        SCOPED_TRACE(ender.name);
        OpenPhone();
        ASSERT_TRUE(control_.GetObjectParameters(CodeOf(u"/Tones")));
        ASSERT_TRUE(control_.GetFirst());
        const std::uint32_t first = control_.ObjectCode();
        ender.run();
        const std::uint64_t before = Requests("READ_FLD");
        control_.GetObjectParameters(first);
        EXPECT_EQ(Requests("READ_FLD") - before, 1u);
        control_.Close();
    }
}

} // namespace
} // namespace vistafold::testing
