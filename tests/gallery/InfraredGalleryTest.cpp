// The gallery add-on over the infrared link, against an emulated phone in the loopback
// neighbourhood that loses, delays and garbles what it sends.
#include "gallery/NokiaAppLoader.h"
#include "link/ConnSender.h"
#include "platform/MessageLoop.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "tools/emulator/InfraredPhoneEmulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vistafold {
namespace {

using emulator::EmulatorOptions;
using emulator::InfraredPhoneEmulator;

const std::u16string kFiles[] = {u"/Graphics/Sunset.bmp", u"/Photos/Z\u00FCrich 2003/Lake.bmp", u"/Tones/Beep.mid"};

class InfraredGallery : public ::testing::Test {
protected:
    bool Connect(EmulatorOptions options)
    {
        emulated_.reset();  // the device leaves range before the next one is announced
        emulated_ = std::make_unique<InfraredPhoneEmulator>(std::move(options));
        TIrEnumerator enumerator;
        int socket = 0;
        enumerator.OnConnect = [&](const std::string&, int connected) { socket = connected; };
        if (enumerator.ConnectPhones() != 1)
            return false;
        phone_.SetConnectionMode(TConnectionMode::cmIR);
        phone_.SetSocket(socket);
        loader_.SetConnection(&phone_);
        return phone_.Connect();
    }

    std::uint64_t GetFileRequests() const
    {
        const auto stats = emulated_->Stats();
        const auto it = stats.requests_by_kind.find("GET_FILE");
        return it == stats.requests_by_kind.end() ? 0 : it->second;
    }

    IrdaTestNeighbourhood neighbourhood_;
    std::unique_ptr<InfraredPhoneEmulator> emulated_;
    TNokiaPhone phone_;
    TNokiaAppLoader loader_;
};

TEST_F(InfraredGallery, FilesComeByteForByteIn512ByteBlocks)
{
    ASSERT_TRUE(Connect({}));
    for (const auto& path : kFiles) {
        const std::string expected = emulated_->FileContents(path).value_or("");
        ASSERT_FALSE(expected.empty());
        const std::uint64_t requests_before = GetFileRequests();
        std::string data;
        ASSERT_TRUE(loader_.FetchFile(emulated_->CodeOf(path).value_or(0), data)) << loader_.LastError();
        EXPECT_EQ(data, expected);
        EXPECT_EQ(GetFileRequests() - requests_before, (expected.size() + 511) / 512);
    }
    EXPECT_EQ(loader_.BlockSize(), 512);
}

TEST_F(InfraredGallery, AModeChangedWhileConnectedDoesNotChangeTheFraming)
{
    ASSERT_TRUE(Connect({}));
    // The setting counts at the next Connect; the open link still speaks infrared.
    phone_.SetConnectionMode(TConnectionMode::cmDAU9P);
    const std::u16string& path = kFiles[0];
    std::string data;
    ASSERT_TRUE(loader_.FetchFile(emulated_->CodeOf(path).value_or(0), data)) << loader_.LastError();
    EXPECT_EQ(data, emulated_->FileContents(path));
    EXPECT_EQ(loader_.BlockSize(), 512);
}

// Lost and late frames and noise before them: every download ends with the exact file
// or a failure, never with wrong bytes.
TEST_F(InfraredGallery, ALossyPhoneGivesExactFilesOrCleanFailures)
{
    EmulatorOptions options;
    options.drop_frame_rate = 0.08;
    options.junk_rate = 0.3;
    options.reply_delay_ms = 40;
    int exact = 0;
    for (std::uint32_t seed : {3u, 17u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        options.seed = seed;
        if (phone_.ConnectionState() == 0 && !Connect(options))
            continue;  // the identification was lost three times over
        for (const auto& path : kFiles) {
            std::string data;
            if (phone_.ConnectionState() == 0)
                break;
            if (loader_.FetchFile(emulated_->CodeOf(path).value_or(0), data)) {
                EXPECT_EQ(data, emulated_->FileContents(path));
                ++exact;
            } else {
                EXPECT_FALSE(loader_.LastError().empty());
            }
        }
        phone_.Disconnect();
        loader_.SetConnection(nullptr);
    }
    EXPECT_GT(exact, 0);
}

} // namespace
} // namespace vistafold
