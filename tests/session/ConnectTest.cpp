// Connecting to an emulated phone over the cable link: identification, the messages
// each model family gets, the IMEI, and taking the phone out of service again.
#include "EmulatedPhone.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace vistafold::testing {
namespace {

constexpr const char* kImei = "351234567890123";

// One model family's expected connect and disconnect, chosen by the product code the emulated
// phone reports.
struct FamilyCase {
    const char* product_code;
    int model, family;
    // Compared with Received() as a whole, so an extra, missing or reordered message fails the
    // case.
    std::vector<Message> connect_messages;     // in order, from the identification on
    std::string imei;                          // what Connect's IMEI read yields
    std::vector<Message> disconnect_messages;  // the de-initialisation
};

// Lets gtest print a case by its product code rather than by its raw bytes.
void PrintTo(const FamilyCase& c, std::ostream* os)
{
    *os << c.product_code;
}

class ConnectFamily : public EmulatedPhoneTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(ConnectFamily, IdentifiesInitialisesReadsTheImeiAndDeinitialises)
{
    const auto& c = GetParam();
    Connect(c.product_code, kImei);

    EXPECT_EQ(phone.ConnectionState(), 1);
    EXPECT_EQ(phone.ModelNumber(), c.model);
    EXPECT_EQ(phone.ModelFamily(), c.family);
    // The status timer must run once connected; Disconnect must stop it again.
    EXPECT_TRUE(phone.StatusTimerEnabled());
    EXPECT_EQ(Received(), c.connect_messages);

    std::string imei;
    phone.ReadIMEI(imei);
    EXPECT_EQ(imei, c.imei);

    // Drops the connect messages, so that only the de-initialisation is compared after Disconnect.
    ForgetReceived();
    phone.Disconnect();
    EXPECT_EQ(phone.ConnectionState(), 0);
    EXPECT_EQ(phone.Sender(), nullptr);
    EXPECT_FALSE(phone.StatusTimerEnabled());
    // Runs the message loop for 100 ms so messages still on their way reach the emulated phone
    // before Received is read.
    PumpFor(std::chrono::milliseconds(100));  // anything still on its way to the phone
    EXPECT_EQ(Received(), c.disconnect_messages);
}

// The first eleven digits, "35123456789", which the 3360 and 6340 readers yield.
const std::string kImei11 = std::string(kImei).substr(0, 11);

// Families 1 and 2 expect no de-initialisation and families 3 and 4 expect k7110Deinit. Each case
// is named from its product code through TestNameOf.
INSTANTIATE_TEST_SUITE_P(
    Session, ConnectFamily,
    ::testing::Values(
        FamilyCase{"NSE-1", 5110, 1, {kSysGet, k5110Init, k5110Imei}, kImei, {}},
        FamilyCase{"NHM-5", 3310, 2, {kSysGet, k5110Init, k5110Imei}, kImei, {}},
        FamilyCase{"NSE-5", 7110, 3, {kSysGet, kSmsInit7110, kUnnamedDA, kSmsInitSms, k7110Imei}, kImei,
                   {k7110Deinit}},
        // The 3360 is asked twice; the 6360 request has the last word.
        FamilyCase{"NPW-1", 3360, 3, {kSysGet, kSmsInit7110, kUnnamedDA, kSmsInitSms, k7110Imei, k6360Imei},
                   kImei11, {k7110Deinit}},
        FamilyCase{"NHL-4U", 6610, 4, {kSysGet, kSmsInitSms, kFamily4First, kFamily4Second, k8310Imei}, kImei,
                   {k7110Deinit}},
        FamilyCase{"NPE-4", 6310, 4, {kSysGet, kSmsInitSms, kFamily4First, kFamily4Second, k8310Imei}, kImei,
                   {k7110Deinit}},
        FamilyCase{"NPM-2", 6340, 4, {kSysGet, kSmsInitSms, kFamily4First, kFamily4Second, k6360Imei}, kImei11,
                   {k7110Deinit}}),
    [](const ::testing::TestParamInfo<FamilyCase>& case_info) { return TestNameOf(case_info.param.product_code); });

// IMEI replies as the link delivers them, filed while the reader waits: the offsets, the
// 11-digit rule of the 7110 family, and replies too short for the span a reader copies.
struct ImeiReply {
    const char* what;
    std::string frame;
    std::string imei;
};

struct ImeiReaderCase {
    const char* product_code;
    std::vector<ImeiReply> replies;
};

void PrintTo(const ImeiReaderCase& c, std::ostream* os)
{
    *os << c.product_code;
}

// Header as the link delivers it: 0x1E, two fixed bytes, the message type at offset 3, a zero
// byte, the payload length at offset 5, then the payload from offset 6.
std::string ReplyFrame(std::uint8_t msg_type, const std::string& payload)
{
    return "\x1E\x10\x00"s + static_cast<char>(msg_type) + '\0' + static_cast<char>(payload.size()) + payload;
}

// Payload bytes 0 to 3 of a reply (frame offsets 6 to 9), the last being the sub-type.
std::string Head(unsigned char sub_type)
{
    return Bytes({0x00, 0x01, 0x00, sub_type});
}

class ImeiReader : public EmulatedPhoneTest, public ::testing::WithParamInterface<ImeiReaderCase> {};

TEST_P(ImeiReader, CutsTheImeiFromItsOffset)
{
    const auto& c = GetParam();
    Connect(c.product_code);
    // The phone's own answers to the IMEI requests (type 0x1B and the 5110 request) are withheld,
    // so each ReadIMEI can only be filed from the frame posted below.
    IgnoreRequests([](std::uint8_t type, const std::string& payload) {
        return type == 0x1B || Message{type, payload} == k5110Imei;
    });
    for (const auto& r : c.replies) {
        SCOPED_TRACE(r.what);
        // Posted to the main loop rather than dispatched at once, so the frame arrives while
        // ReadIMEI waits, as a frame from the link would; the frame is copied into the lambda.
        platform::MessageLoop::Main().Post(
            [this, frame = r.frame] { phone.DispatchReply(static_cast<std::uint8_t>(frame[3]), frame); });
        // A value that ReadIMEI failed to overwrite would show as this text.
        std::string imei = "left by the caller";
        phone.ReadIMEI(imei);
        EXPECT_EQ(imei, r.imei);
    }
}

// Bytes 10 to 15 of an 8310 IMEI reply, byte 12 telling an 8310 (41) and a 6360 (44) apart.
const std::string k8310Middle = "\x00\x00\x41\x00\x00\x00"s;
const std::string k6360Middle = "\x00\x00\x44\x00\x00\x00"s;

// Worked example for NSE-5: eleven digits followed by zero bytes yield those digits with "0000"
// added, "351234567890000", while ten digits stay ten. The NHL-4U reader hands back whatever lies
// past offset 16, which may be nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Session, ImeiReader,
    ::testing::Values(
        ImeiReaderCase{"NSE-5",  // from offset 10, digits only
                       {{"fifteen digits", ReplyFrame(0x1B, Head(0x02) + "351234567890123\x00"s), "351234567890123"},
                        {"eleven digits and a zero byte", ReplyFrame(0x1B, Head(0x02) + "35123456789\x00\x00\x00\x00"s),
                         "351234567890000"},
                        {"ten digits", ReplyFrame(0x1B, Head(0x02) + "3512345678\x00"s), "3512345678"},
                        {"eleven digits ending the frame", ReplyFrame(0x1B, Head(0x02) + "35123456789"),
                         "351234567890000"}}},
        ImeiReaderCase{"NHM-5",  // from offset 10, the bytes as they are
                       {{"any bytes", ReplyFrame(0x40, Head(0x01) + "35123456789A\x00\x01\x02"s),
                         "35123456789A\x00\x01\x02"s}}},
        ImeiReaderCase{"NHL-4U",  // from offset 16
                       {{"fifteen digits", ReplyFrame(0x1B, Head(0x01) + k8310Middle + "351234567890123\x00"s),
                         "351234567890123"},
                        {"a reply too short", ReplyFrame(0x1B, Head(0x01) + k8310Middle + "3512"), "3512"},
                        {"a reply ending before offset 16", ReplyFrame(0x1B, Head(0x01) + "\x00\x00\x41"s), ""}}},
        ImeiReaderCase{"NPM-2",  // eleven from offset 16
                       {{"fifteen digits", ReplyFrame(0x1B, Head(0x01) + k6360Middle + "351234567890123\x00"s),
                         "35123456789"}}}),
    [](const ::testing::TestParamInfo<ImeiReaderCase>& case_info) {
        return TestNameOf(case_info.param.product_code);
    });

class Connection : public EmulatedPhoneTest {};

TEST_F(Connection, IdentifyAsksThePhoneOnceAndAnIdentifiedPhoneNotAgain)
{
    Connect("NHL-4U");
    std::string first, second;
    phone.Identify(first);
    phone.Identify(second);
    EXPECT_EQ(first, "NHL-4U");
    EXPECT_EQ(second, "NHL-4U");
    // The second Identify is answered from the product code already held, so kSysGet goes out only
    // once.
    EXPECT_EQ(CountOf(Received(), kSysGet), 1);
}

TEST_F(Connection, ADifferentImeiRaisesOnChangePhoneOnceWithTheOldAndTheNew)
{
    Connect("NHL-4U", "351111111111111");
    std::vector<std::pair<std::string, std::string>> changes;
    phone.OnChangePhone = [&](const std::string& old_imei, const std::string& new_imei) {
        changes.emplace_back(old_imei, new_imei);
    };
    std::string imei;
    phone.ReadIMEI(imei);
    EXPECT_TRUE(changes.empty()) << "the phone seen at Connect";

    // The emulated phone starts reporting a new IMEI mid-session. Only the first read that sees it
    // raises OnChangePhone; the second read matches the stored IMEI.
    phone_emulator->Configure([](emulator::EmulatorOptions& o) { o.imei = "352222222222222"; });
    phone.ReadIMEI(imei);
    phone.ReadIMEI(imei);
    EXPECT_EQ(imei, "352222222222222");
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"351111111111111", "352222222222222"}}));
}

TEST_F(Connection, ConnectOnAConnectedSessionStartsAgainFromTheIdentification)
{
    Connect("NSE-5");
    ForgetReceived();
    ASSERT_TRUE(phone.Connect());
    const auto received = Received();
    ASSERT_GE(received.size(), 2u);
    // For a family 3 phone, Connect first de-initialises with k7110Deinit and only then identifies
    // again.
    EXPECT_EQ(received[0], k7110Deinit);
    EXPECT_EQ(received[1], kSysGet);
    EXPECT_EQ(phone.ConnectionState(), 1);
    EXPECT_TRUE(phone.StatusTimerEnabled());
}

TEST_F(Connection, ASilentPhoneFailsConnectAfterThreeIdentificationsAndLeavesNoLink)
{
    emulator::EmulatorOptions options;
    // Every request goes unanswered from the start, including the first identification.
    options.ignore_request = [](std::uint8_t, const std::string&) { return true; };
    StartPhone(std::move(options));
    int disconnects = 0;
    phone.OnDisconnect = [&](TNokiaPhone&) { ++disconnects; };

    EXPECT_FALSE(phone.Connect());
    EXPECT_EQ(phone.ConnectionState(), 0);
    EXPECT_EQ(phone.Sender(), nullptr);
    EXPECT_FALSE(phone.StatusTimerEnabled());
    // The identification times out and so do the two re-identifications behind it; the
    // third timeout gives the phone up as it would a connected one.
    EXPECT_EQ(Received(), (std::vector<Message>{kSysGet, kSysGet, kSysGet}));
    // OnDisconnect is raised once, although Connect never finished.
    EXPECT_EQ(disconnects, 1);
}

TEST_F(Connection, ALogFileThatCannotBeCreatedFailsConnectWithItsReasonAndLeavesNoLink)
{
    StartPhone({});
    // The folder does not exist, so the log file cannot be created.
    phone.SetInLogName(::testing::TempDir() + "no-such-folder/in.log");
    EXPECT_FALSE(phone.Connect());
    EXPECT_FALSE(phone.LastConnectError().empty());
    EXPECT_EQ(phone.ConnectionState(), 0);
    EXPECT_EQ(phone.Sender(), nullptr);
    // Nothing reaches the phone: Connect gives up before it sends any message.
    EXPECT_TRUE(Received().empty());
}

} // namespace
} // namespace vistafold::testing
