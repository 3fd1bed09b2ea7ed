// Creates, uploads and downloads on a line that loses, damages and delays frames: each
// ends exact or cleanly failed, and nothing is left on the phone that was not asked for.
#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "pictures/NokiaUtils.h"
#include "tools/emulator/PhoneEmulator.h"
#include "tests/gallery/PatternBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace vistafold {
namespace {

using emulator::EmulatorOptions;
using emulator::PhoneEmulator;

constexpr std::uint8_t kCreateFolder = 0x04, kCreateFile = 0x02, kSetFile = 0x40, kDelete = 0x1E;
const std::u16string kFolder = u"/Received files";

using testing::Pattern;

std::uint8_t SubtypeOf(std::uint8_t type, const std::string& payload)
{
    return type == kGalleryMessageType && payload.size() > 3 ? static_cast<std::uint8_t>(payload[3]) : 0;
}

// The phone with its built-in gallery (held in memory, writable) on the cable.
class LossyLine : public ::testing::Test {
protected:
    void Connect(EmulatorOptions options = {})
    {
        emulator_ = std::make_unique<PhoneEmulator>(std::move(options));
        phone_.SetComNumber(emulator_->ServeAsCom(2));
        phone_.SetConnectionMode(TConnectionMode::cmDAU9P);
        loader_.SetConnection(&phone_);
        // Every lost reply costs a wait; the shortest keeps the test short.
        loader_.SetReplyWaitSeconds(1, 1);
        ASSERT_TRUE(phone_.Connect());
        emulator_->ClearReceivedMessages();
    }

    std::uint32_t CodeOf(const std::u16string& path) const { return emulator_->CodeOf(path).value_or(0); }

    std::vector<std::string> Requests(std::uint8_t subtype) const
    {
        std::vector<std::string> payloads;
        for (const emulator::ReceivedMessage& m : emulator_->ReceivedMessages())
            if (SubtypeOf(m.type, m.payload) == subtype)
                payloads.push_back(m.payload);
        return payloads;
    }

    std::vector<std::size_t> StoredBlockLengths() const
    {
        std::vector<std::size_t> lengths;
        for (const std::string& p : Requests(kSetFile))
            lengths.push_back(BytesToInt(p.substr(10, 4)));
        return lengths;
    }

    // An upload into the folder of received files, checked against the phone: the file is
    // there with exactly the data when the upload says so, and not there at all otherwise.
    bool UploadAndCheck(const std::u16string& name, const std::string& data)
    {
        const std::uint32_t code = loader_.UploadFile(CodeOf(kFolder), data, name);
        const std::optional<std::string> stored = emulator_->FileContents(kFolder + u"/" + name);
        if (code != 0) {
            EXPECT_EQ(CodeOf(kFolder + u"/" + name), code);
            EXPECT_TRUE(stored && *stored == data) << "an upload reported as written differs on the phone";
            return true;
        }
        EXPECT_FALSE(loader_.LastError().empty());
        EXPECT_FALSE(emulator_->CodeOf(kFolder + u"/" + name)) << "left behind: " << loader_.LastError();
        std::printf("upload of %zu bytes failed: %s\n", data.size(), loader_.LastError().c_str());
        return false;
    }

    bool DownloadAndCheck(const std::u16string& path)
    {
        std::string data = "before";
        if (loader_.FetchFile(CodeOf(path), data)) {
            EXPECT_TRUE(data == emulator_->FileContents(path)) << "a download reported as whole differs";
            return true;
        }
        EXPECT_FALSE(loader_.LastError().empty());
        EXPECT_EQ(data, "before") << "a failed download hands out data";
        std::printf("download failed: %s\n", loader_.LastError().c_str());
        return false;
    }

    std::unique_ptr<PhoneEmulator> emulator_;
    TNokiaPhone phone_;
    TNokiaAppLoader loader_;
};

// One reply of a request that changes the phone is lost, or comes after the wait: the
// phone acted on the request, the computer did not hear it. The request must not go a
// second time blindly, and what is reported must be what the phone holds.
TEST_F(LossyLine, ALostOrLateReplyToAChangeIsSettledByAskingThePhone)
{
    struct Case {
        const char* name;
        std::uint8_t subtype;  // of the request whose reply is held
        int occurrence;        // which one of them, from 1
        int hold_ms;           // -1: never answered
    };
    const Case cases[] = {
        {"create folder, reply lost", kCreateFolder, 1, -1},
        {"create folder, reply late", kCreateFolder, 1, 1500},
        {"create file, reply lost", kCreateFile, 1, -1},
        {"create file, every reply lost", kCreateFile, 0, -1},
        {"second block, reply lost", kSetFile, 2, -1},
        {"second block, reply late", kSetFile, 2, 1500},
        {"closing block, reply lost", kSetFile, 4, -1},
        {"delete, reply lost", kDelete, 1, -1},
    };
    const std::string data = Pattern(2500, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<int>(0);
        EmulatorOptions options;
        options.hold_reply = [c, seen](std::uint8_t type, const std::string& payload) {
            if (SubtypeOf(type, payload) != c.subtype)
                return 0;
            ++*seen;
            return c.occurrence == 0 || *seen == c.occurrence ? c.hold_ms : 0;
        };
        ASSERT_NO_FATAL_FAILURE(Connect(options));

        if (c.subtype == kCreateFolder) {
            const std::uint32_t code = loader_.CreateFolder(CodeOf(u"/"), u"Holiday");
            EXPECT_NE(code, 0u) << loader_.LastError();
            EXPECT_EQ(code, CodeOf(u"/Holiday")) << "the folder the phone made is the one reported";
            EXPECT_EQ(Requests(kCreateFolder).size(), 1u);
        } else if (c.subtype == kCreateFile && c.occurrence == 0) {
            EXPECT_FALSE(UploadAndCheck(u"lost.bin", data));
            EXPECT_EQ(loader_.LastError(),
                      "the phone did not answer when asked to create the file; the phone made the file: deleted");
            EXPECT_EQ(Requests(kCreateFile).size(), 3u) << "each after the last one's file was deleted";
            EXPECT_EQ(Requests(kDelete).size(), 3u);
        } else if (c.subtype == kCreateFile) {
            EXPECT_TRUE(UploadAndCheck(u"kept.bin", data)) << loader_.LastError();
            EXPECT_EQ(Requests(kCreateFile).size(), 2u) << "again once the first one's file was deleted";
            EXPECT_EQ(Requests(kDelete).size(), 1u);
        } else if (c.subtype == kSetFile) {
            EXPECT_TRUE(UploadAndCheck(u"kept.bin", data)) << loader_.LastError();
            const std::vector<std::size_t> once = {1000, 1000, 500, 0};
            const std::vector<std::size_t> close_twice = {1000, 1000, 500, 0, 0};
            EXPECT_EQ(StoredBlockLengths(), c.occurrence == 4 ? close_twice : once)
                << "a data block went twice";
        } else {
            const std::u16string path = u"/Tones/Beep.mid";
            EXPECT_TRUE(loader_.RemoveObject(CodeOf(path))) << loader_.LastError();
            EXPECT_FALSE(emulator_->CodeOf(path));
            EXPECT_EQ(Requests(kDelete).size(), 1u);
        }
        EXPECT_EQ(phone_.ConnectionState(), 1);
        phone_.Disconnect();
    }
}

// A block's reply comes after the wait: the request goes again, and the late reply then
// arrives while the next block is asked for. It answers the earlier block and must not be
// taken for the next one.
TEST_F(LossyLine, ALateReplyToABlockIsNotTakenForTheNextBlock)
{
    auto seen = std::make_shared<int>(0);
    EmulatorOptions options;
    options.hold_reply = [seen](std::uint8_t type, const std::string& payload) {
        return SubtypeOf(type, payload) == 0x0E && ++*seen == 3 ? 1500 : 0;
    };
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    EXPECT_TRUE(DownloadAndCheck(u"/Graphics/Sunset.bmp")) << loader_.LastError();
    EXPECT_GT(*seen, 3);
}

// Faults in both directions, drawn from fixed seeds, with and without the phone sending
// its frames again: every operation ends exact or cleanly failed.
TEST_F(LossyLine, FaultsInBothDirectionsGiveExactResultsOrCleanFailures)
{
    struct Case {
        const char* name;
        std::uint32_t seed;
        int max_resends;
    };
    const Case cases[] = {{"the phone resends", 11, 2}, {"the phone never resends", 12, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Connect());
        auto late = std::make_shared<std::mt19937>(c.seed);
        emulator_->Configure([&c, late](EmulatorOptions& o) {
            o.seed = c.seed;
            o.max_resends = c.max_resends;
            o.resend_after_ms = 200;
            o.drop_frame_rate = 0.03;
            o.corrupt_byte_rate = 0.01;
            o.junk_rate = 0.02;
            o.lose_ack_rate = 0.02;
            o.drop_request_frame_rate = 0.01;
            o.corrupt_request_frame_rate = 0.01;
            o.reply_delay_ms = 20;
            // Now and then a reply comes only after the computer gave up waiting for it.
            o.hold_reply = [late](std::uint8_t, const std::string&) { return (*late)() % 40 == 0 ? 1300 : 0; };
        });

        int succeeded = 0;
        const std::uint32_t folder = loader_.CreateFolder(CodeOf(u"/"), u"Lossy");
        if (folder != 0) {
            ++succeeded;
            EXPECT_EQ(folder, CodeOf(u"/Lossy"));
        } else {
            EXPECT_FALSE(emulator_->CodeOf(u"/Lossy")) << loader_.LastError();
        }
        for (const std::size_t size : {std::size_t{1000}, std::size_t{4500}, std::size_t{9000}})
            succeeded += UploadAndCheck(u"up" + std::u16string(1, static_cast<char16_t>(u'0' + size / 1000)) + u".bin",
                                        Pattern(size, static_cast<std::uint32_t>(size)));
        for (const std::u16string path : {u"/Graphics/Sunset.bmp", u"/Tones/Alarm.amr"})
            succeeded += DownloadAndCheck(path);
        EXPECT_GT(succeeded, 3) << "faults this mild let most operations through";
        phone_.Disconnect();
    }
}

// Sizes from 1000 to 70,000 bytes, spread evenly on a logarithmic scale.
std::vector<std::size_t> SpreadSizes(int count)
{
    std::vector<std::size_t> sizes;
    for (int i = 0; i < count; ++i)
        sizes.push_back(static_cast<std::size_t>(1000.0 * std::pow(70.0, i / static_cast<double>(count - 1))));
    return sizes;
}

std::u16string NumberedName(const char16_t* prefix, std::size_t i)
{
    return prefix + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".bin";
}

// A phone that loses 3 % of its frames and never sends one again. Each lost reply costs
// a wait, so nothing is free, but most transfers must still get through.
class ThreePercentLost : public LossyLine {
protected:
    void LoseFrames()
    {
        emulator_->Configure([](EmulatorOptions& o) {
            o.seed = 3;
            o.drop_frame_rate = 0.03;
            o.max_resends = 0;
        });
    }

    // The session gives a phone up when a request and its re-identifications go
    // unanswered three times in a row, as can happen here; a user would connect again.
    void ReconnectIfGivenUp()
    {
        if (phone_.ConnectionState() == 0) {
            EXPECT_TRUE(phone_.Connect());
        }
    }

    const std::vector<std::size_t> sizes_ = SpreadSizes(20);
};

TEST_F(ThreePercentLost, NineteenOfTwentyDownloadsGetThrough)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (std::size_t i = 0; i < sizes_.size(); ++i)
        ASSERT_NE(loader_.UploadFile(CodeOf(kFolder), Pattern(sizes_[i], static_cast<std::uint32_t>(i)),
                                     NumberedName(u"d", i)),
                  0u)
            << loader_.LastError();
    LoseFrames();
    int downloads = 0;
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        downloads += DownloadAndCheck(kFolder + u"/" + NumberedName(u"d", i));
        ReconnectIfGivenUp();
    }
    EXPECT_GE(downloads, 19);
}

TEST_F(ThreePercentLost, EighteenOfTwentyUploadsGetThrough)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    LoseFrames();
    int uploads = 0;
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        uploads += UploadAndCheck(NumberedName(u"u", i), Pattern(sizes_[i], 100 + static_cast<std::uint32_t>(i)));
        ReconnectIfGivenUp();
    }
    EXPECT_GE(uploads, 18);
}

} // namespace
} // namespace vistafold
