// The gallery control in infrared mode: discovery in the loopback neighbourhood, then the
// session and the gallery over the infrared link to emulated phones.
#include "control/VistafoldComp.h"
#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "tests/link/IrdaTestNeighbourhood.h"
#include "tools/emulator/EmulatedPhone.h"
#include "tools/emulator/InfraredPhoneEmulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <thread>

namespace vistafold {
namespace {

namespace fs = std::filesystem;
using emulator::EmulatorOptions;
using emulator::InfraredPhoneEmulator;
using emulator::IrdaAnnouncement;
using emulator::IrdaNeighbour;

// The connection mode the fixture passes to SetConnectionMode, so that every test here discovers
// and talks to phones over the infrared link.
constexpr int kInfrared = 2;

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string, which
// then fails the comparison with the expected contents.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t RequestsOf(const InfraredPhoneEmulator& phone, const std::string& kind)
{
    // Takes one snapshot of the counters and looks the kind up in it; a kind the phone never
    // received counts as 0 rather than failing.
    const auto stats = phone.Stats();
    const auto it = stats.requests_by_kind.find(kind);
    return it == stats.requests_by_kind.end() ? 0 : it->second;
}

// The phone notices a closed connection when it next looks at it.
bool LetGo(const InfraredPhoneEmulator& phone)
{
    // Polls every 5 ms for up to 3 seconds, so a phone that is never let go fails the expectation
    // instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (phone.Connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !phone.Connected();
}

// Only the device id and the name are set; a test that needs the announcement placed in a
// particular directory sets that field afterwards.
IrdaAnnouncement Announce(std::uint32_t id, std::string name)
{
    IrdaAnnouncement announcement;
    announcement.device_id = id;
    announcement.name = std::move(name);
    return announcement;
}

class InfraredControl : public ::testing::Test {
protected:
    // The mode is set before any test body runs, so every Open in this suite goes over infrared.
    InfraredControl() { control_.SetConnectionMode(kInfrared); }

    IrdaTestNeighbourhood neighbourhood_;
    // Members are initialised in declaration order, so neighbourhood_ must stay above this line
    // for Directory() to be ready.
    fs::path download_ = fs::path(neighbourhood_.Directory()) / "download.bin";
    // Declared before the control, so that the control goes first.
    std::vector<std::unique_ptr<InfraredPhoneEmulator>> phones_;
    TTesselVistafold control_;
};

TEST_F(InfraredControl, WithoutAPhoneInRangeOpenFailsWithAReason)
{
    // A neighbour that is not a phone: Open passes it over, and Accept below 0 shows that no
    // connection to it was ever made.
    IrdaNeighbour printer(Announce(0x00000007, "HP OfficeJet"));
    EXPECT_FALSE(control_.Open());
    EXPECT_EQ(control_.LastError(), "no phone found in infrared range");
    EXPECT_EQ(control_.GetState(), 0);
    EXPECT_LT(printer.Accept(), 0);
}

TEST_F(InfraredControl, ANeighbourhoodOthersCanWriteToIsRefusedWithAReason)
{
    // perms::all makes the directory mode 0777, which the reason quotes; Open refuses before it
    // connects, so the planted phone counts no connections.
    fs::permissions(neighbourhood_.Directory(), fs::perms::all);
    IrdaAnnouncement planted = Announce(0x00000001, "Nokia 6610");
    planted.directory = neighbourhood_.Directory();
    phones_.push_back(std::make_unique<InfraredPhoneEmulator>(EmulatorOptions{}, planted));
    EXPECT_FALSE(control_.Open());
    EXPECT_EQ(control_.LastError(), "no phone found in infrared range: the infrared neighbourhood " +
                                        neighbourhood_.Directory() + " can be written by other users (mode 0777)");
    EXPECT_EQ(phones_[0]->Connections(), 0);
    EXPECT_EQ(control_.GetState(), 0);
}

TEST_F(InfraredControl, ConnectsTheLastPhoneFoundReadsTheGalleryAndDownloadsIn512ByteBlocks)
{
    phones_.push_back(std::make_unique<InfraredPhoneEmulator>(EmulatorOptions{}, Announce(0x00000001, "Nokia 6610")));
    EmulatorOptions second;
    second.product_code = "NHL-4";  // a 7210
    // Two phones are announced; the product code NHL-4 read back after Open shows that the second
    // one, the last announced, was chosen.
    phones_.push_back(std::make_unique<InfraredPhoneEmulator>(second, Announce(0x00000002, "Nokia 7210")));

    ASSERT_TRUE(control_.Open()) << control_.LastError();
    EXPECT_EQ(control_.GetState(), 1);
    EXPECT_EQ(control_.ProductCode(), "NHL-4");
    // Both phones were connected; only the last one is talked to, the other let go.
    EXPECT_EQ(phones_[0]->Connections(), 1);
    EXPECT_TRUE(LetGo(*phones_[0]));
    EXPECT_TRUE(phones_[0]->ReceivedMessages().empty());
    EXPECT_EQ(RequestsOf(*phones_[1], "SYS_GET"), 1u);

    ASSERT_TRUE(control_.GetGalleryParameters()) << control_.LastError();
    EXPECT_EQ(control_.ObjectList().size(), 4u);
    const std::uint32_t code = phones_[1]->CodeOf(u"/Graphics/Sunset.bmp").value_or(0);
    const std::string expected = phones_[1]->FileContents(u"/Graphics/Sunset.bmp").value_or("");
    // More than 5000 bytes makes the download span several 512-byte blocks, e.g. 5001 bytes needs
    // 10.
    ASSERT_GT(expected.size(), 5000u);
    ASSERT_TRUE(control_.DownloadFile(code, download_.u16string())) << control_.LastError();
    EXPECT_EQ(ReadFile(download_), expected);
    // Rounds up: a file of 5001 bytes gives (5001 + 511) / 512 = 10 GET_FILE requests, the last
    // one partly filled.
    EXPECT_EQ(RequestsOf(*phones_[1], "GET_FILE"), (expected.size() + 511) / 512);
    EXPECT_EQ(control_.GetState(), 1);

    control_.Close();
    EXPECT_EQ(control_.GetState(), 0);
    EXPECT_TRUE(LetGo(*phones_[1]));
    // Closed means closed: a second Open finds the phone again on a new connection.
    ASSERT_TRUE(control_.Open()) << control_.LastError();
    // The count of 2 shows that Close really dropped the first connection and Open made a new one.
    EXPECT_EQ(phones_[1]->Connections(), 2);
}

TEST_F(InfraredControl, APhoneWithoutTheNewGalleryIsLetGo)
{
    EmulatorOptions options;
    options.product_code = "NHM-5";  // a 3310
    phones_.push_back(std::make_unique<InfraredPhoneEmulator>(options, Announce(0x00000003, "Nokia 3310")));
    EXPECT_FALSE(control_.Open());
    // Only the product code must appear in the reason, so the rest of its wording can change
    // freely.
    EXPECT_NE(control_.LastError().find("NHM-5"), std::string::npos) << control_.LastError();
    EXPECT_EQ(control_.GetState(), 0);
    EXPECT_TRUE(LetGo(*phones_[0]));
}

TEST_F(InfraredControl, APhoneThatDoesNotAnswerIsNotConnected)
{
    EmulatorOptions options;
    // Ignoring every request leaves the phone connected but silent, which Open reports as no
    // answer and leaves State at 0.
    options.ignore_request = [](std::uint8_t, const std::string&) { return true; };
    phones_.push_back(std::make_unique<InfraredPhoneEmulator>(options, Announce(0x00000004, "Nokia 6610")));
    EXPECT_FALSE(control_.Open());
    EXPECT_EQ(control_.LastError(), "the phone found in infrared range did not answer");
    EXPECT_EQ(control_.GetState(), 0);
}

} // namespace
} // namespace vistafold
