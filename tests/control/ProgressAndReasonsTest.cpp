// What a host hears of a transfer while it runs (progress, at most ten reports a second),
// why an operation failed in words, and a port chosen by its device rather than a number.
#include "tests/control/ControlFixture.h"

#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace vistafold::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Report {
    std::uint64_t done, total;
};

// A line slow enough that a transfer takes seconds and its blocks come faster than ten a
// second, so that the reports must leave some of them out.
EmulatorOptions SlowLine()
{
    EmulatorOptions options;
    options.baud = 115200;
    return options;
}

TEST_F(ControlTest, ProgressComesDuringATransferAtMostTenTimesASecondAndEndsAtTheTotal)
{
    OpenPhone(SlowLine());
    std::string upload_data(6000, '\0');
    for (std::size_t i = 0; i < upload_data.size(); ++i)
        upload_data[i] = static_cast<char>(i * 31 % 253);
    const fs::path local = dir_.Path() / "up.bin";
    WriteFile(local, upload_data);
    const fs::path target = dir_.Path() / "sunset.bmp";
    const std::string sunset = *phone_->FileContents(u"/Graphics/Sunset.bmp");

    const struct {
        const char* name;
        std::function<bool()> run;
        std::uint64_t size;
        const char* request;  // one a block
    } cases[] = {
        {"download", [&] { return control_.DownloadFile(CodeOf(u"/Graphics/Sunset.bmp"), target.u16string()); },
         sunset.size(), "GET_FILE"},
        {"upload", [&] { return control_.UploadFile(CodeOf(u"/Received files"), local.u16string(), u"up.bin"); },
         upload_data.size(), "SET_FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto requests = [&] {
            const auto stats = phone_->Stats();
            const auto found = stats.requests_by_kind.find(c.request);
            return found == stats.requests_by_kind.end() ? std::uint64_t{0} : found->second;
        };
        const std::uint64_t blocks_before = requests();
        std::vector<Report> reports;
        control_.OnProgress = [&](std::uint64_t done, std::uint64_t total) { reports.push_back({done, total}); };
        const auto start = Clock::now();
        ASSERT_TRUE(c.run()) << control_.LastError();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        control_.OnProgress = nullptr;

        ASSERT_GT(reports.size(), 1u);
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GT(reports[i].done, reports[i - 1].done) << "report " << i;
            EXPECT_EQ(reports[i].total, c.size);
        }
        EXPECT_EQ(reports.back().done, c.size);
        // The first report, then one a tenth of a second at most, then the last: counted
        // against the time taken, loosely.
        EXPECT_LE(static_cast<double>(reports.size()), seconds * 10 + 2) << seconds << " s";
        if (std::string(c.name) == "download") {
            const std::uint64_t blocks = requests() - blocks_before;
            EXPECT_GT(blocks / seconds, 10.0) << "the line is too fast to show the limit";
            EXPECT_LT(reports.size(), blocks);
        }
    }
    EXPECT_EQ(ReadFile(target), sunset);
    EXPECT_EQ(phone_->FileContents(u"/Received files/up.bin"), upload_data);
}

// A transfer cancelled before its last report leaves no pace behind: the next transfer's
// first block is reported at once, however soon it comes.
TEST_F(ControlTest, TheFirstBlockAfterACancelledTransferIsReported)
{
    OpenPhone();
    const std::uint32_t sunset = CodeOf(u"/Graphics/Sunset.bmp");
    const fs::path target = dir_.Path() / "sunset.bmp";
    std::vector<Report> reports;
    control_.OnProgress = [&](std::uint64_t done, std::uint64_t total) {
        reports.push_back({done, total});
        control_.Cancel();
    };
    ASSERT_FALSE(control_.DownloadFile(sunset, target.u16string()));
    ASSERT_EQ(reports.size(), 1u);
    const std::uint64_t first_block = reports[0].done;

    reports.clear();
    control_.OnProgress = [&](std::uint64_t done, std::uint64_t total) { reports.push_back({done, total}); };
    ASSERT_TRUE(control_.DownloadFile(sunset, target.u16string())) << control_.LastError();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().done, first_block);
    control_.OnProgress = nullptr;
}

// The reason of a failure is the one the tool prints, and a host reads it as LastErrorText:
// it names what went wrong, not only that something did.
TEST_F(ControlTest, AFailureLeavesItsReasonAndASuccessClearsIt)
{
    const struct {
        const char* name;
        std::function<bool()> fail;
        std::vector<std::string> reason;  // pieces of LastError
    } cases[] = {
        {"a refused delete",
         [&] {
             OpenPhone();
             return control_.DeleteObject(CodeOf(u"/Graphics"));
         },
         {"refused"}},
        {"a missing port",
         [&] {
             StartPhone();
             control_.SetPortName(u"/dev/no-such-vistafold-port");
             return control_.Open();
         },
         {"/dev/no-such-vistafold-port", "does not exist"}},
        {"a lost phone",
         [&] {
             OpenPhone();
             const std::uint32_t sunset = CodeOf(u"/Graphics/Sunset.bmp");
             phone_.reset();
             return control_.DownloadFile(sunset, (dir_.Path() / "lost.bin").u16string());
         },
         {"the phone did not answer when asked"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.fail());
        for (const std::string& piece : c.reason)
            EXPECT_NE(control_.LastError().find(piece), std::string::npos) << control_.LastError();
        control_.Close();
        control_.SetPortName(u"");
        phone_.reset();
    }
    EXPECT_FALSE(fs::exists(dir_.Path() / "lost.bin"));
    OpenPhone();
    EXPECT_FALSE(control_.GetObjectParameters(0x0001FFF0));
    EXPECT_NE(control_.LastError(), "");
    EXPECT_TRUE(control_.GetGalleryParameters());
    EXPECT_EQ(control_.LastError(), "");
}

// A port named by its device (or by its COM name) is the one Open opens, whatever
// ComNumber says; emptied, ComNumber decides again.
TEST_F(ControlTest, PortNameDecidesWhichPortOpenOpens)
{
    StartPhone();
    const std::u16string device = Utf8ToUtf16(phone_->DevicePath());
    control_.SetComNumber(0);  // no port of its own: only the name can open one
    control_.SetPortName(device);
    EXPECT_EQ(control_.PortName(), device);
    ASSERT_TRUE(control_.Open()) << control_.LastError();
    EXPECT_EQ(control_.GetState(), 1);
    EXPECT_EQ(control_.ComNumber(), 0);
    control_.Close();

    // The COM name of the phone's port opens it as its number would.
    control_.SetPortName(u"COM" + Utf8ToUtf16(std::to_string(port_)));
    ASSERT_TRUE(control_.Open()) << control_.LastError();
    control_.Close();

    control_.SetPortName(u"");
    EXPECT_FALSE(control_.Open());
    EXPECT_EQ(control_.LastError(), "no serial port chosen (COM number 0)");
    control_.SetComNumber(port_);
    EXPECT_TRUE(control_.Open()) << control_.LastError();
}

} // namespace
} // namespace vistafold::testing
