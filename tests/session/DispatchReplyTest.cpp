// The session's reply dispatcher, fed frames directly: which operations a frame files or
// fails, which levels it sets, and how add-ons and handlers are reached. No phone needed.
#include "session/NokiaPhone.h"

#include "ReplyFrames.h"

#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace vistafold {
namespace {

struct Filed {
    const char* operation;
    // "OK" means the reply line holds the whole frame. "FAILED" means the reply line is removed.
    const char* status;  // "OK": the frame is the reply; "FAILED": no reply line
};

struct DispatchCase {
    const char* what;
    std::string frame;
    std::vector<Filed> filed;  // everything the frame files; nothing else may change
};

// Offsets:                     6     7     8     9     10    11    12
const std::vector<DispatchCase>& DispatchCases()
{
    // Payload bytes sit from offset 6 on, as the Offsets row shows; "7110 signal refused" has 0x83
    // at offset 9 and fails 7110_SIG. A frame that ends before the offset a rule reads usually
    // files nothing. "8310 IMEI ending before offset 12" and "5110 init ending before offset 9"
    // still file, and types 4A and DB file on any frame.
    static const std::vector<DispatchCase> cases = {
        {"SMS init reply", testing::ReplyFrame(0x02, {0x00, 0x01, 0x00, 0x0E}), {{"SMS_INITNEW", "OK"}}},
        {"type 02, other sub-type", testing::ReplyFrame(0x02, {0x00, 0x01, 0x00, 0x0F}), {}},
        {"type 02 ending before offset 9", testing::ReplyFrame(0x02, {0x00, 0x01, 0x00}), {}},
        {"status info", testing::ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x03}), {{"STAT_INFO", "OK"}}},
        {"7110 signal", testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x82, 0x40}), {{"7110_SIG", "OK"}}},
        {"7110 signal refused", testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x83}), {{"7110_SIG", "FAILED"}}},
        {"unasked signal report", testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x13, 0x20, 0x30}), {}},
        {"time set (11) accepted", testing::ReplyFrame(0x11, {0x00, 0x01, 0x00, 0x61, 0x01}), {{"TIME_SET", "OK"}}},
        {"time set (11) refused", testing::ReplyFrame(0x11, {0x00, 0x01, 0x00, 0x61, 0x02}), {{"TIME_SET", "FAILED"}}},
        {"time set (11) ending before offset 10", testing::ReplyFrame(0x11, {0x00, 0x01, 0x00, 0x61}), {}},
        {"time get (11)", testing::ReplyFrame(0x11, {0x00, 0x01, 0x00, 0x63}), {{"TIME_GET", "OK"}}},
        {"alarm set (11) accepted", testing::ReplyFrame(0x11, {0x00, 0x01, 0x00, 0x6C, 0x01}), {{"ALARM_SET", "OK"}}},
        {"alarm set (11) refused", testing::ReplyFrame(0x11, {0x00, 0x01, 0x00, 0x6C, 0x00}), {{"ALARM_SET", "FAILED"}}},
        {"alarm get (11)", testing::ReplyFrame(0x11, {0x00, 0x01, 0x00, 0x6E}), {{"ALARM_GET", "OK"}}},
        {"7110 battery", testing::ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x03, 0x00, 0x50}), {{"7110_BAT", "OK"}}},
        {"7110 battery refused", testing::ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x04}), {{"7110_BAT", "FAILED"}}},
        {"8310 battery", testing::ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x0B}), {{"8310_BAT", "OK"}}},
        {"time set (19)", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x02}), {{"TIME_SET", "OK"}}},
        {"time get (19)", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x0B}), {{"TIME_GET", "OK"}}},
        {"alarm set (19)", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x12}), {{"ALARM_SET", "OK"}}},
        {"alarm get (19)", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x1A}), {{"ALARM_GET", "OK"}}},
        {"alarm state", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x20}), {{"ALARMSTATE_GET", "OK"}}},
        {"time set (19, 61) accepted", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x61, 0x01}), {{"TIME_SET", "OK"}}},
        {"time set (19, 61) refused", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x61, 0x00}), {{"TIME_SET", "FAILED"}}},
        {"time get (19, 63)", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x63}), {{"TIME_GET", "OK"}}},
        {"alarm set (19, 6C) refused", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x6C, 0x05}), {{"ALARM_SET", "FAILED"}}},
        {"alarm get (19, 6E)", testing::ReplyFrame(0x19, {0x00, 0x01, 0x00, 0x6E}), {{"ALARM_GET", "OK"}}},
        {"6360 IMEI is an 8310 IMEI too", testing::ReplyFrame(0x1B, {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x44}),
         {{"6360_IMEI", "OK"}, {"8310_IMEI", "OK"}}},
        {"8310 IMEI", testing::ReplyFrame(0x1B, {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x41}), {{"8310_IMEI", "OK"}}},
        {"8310 IMEI ending before offset 12", testing::ReplyFrame(0x1B, {0x00, 0x01, 0x00, 0x01}), {{"8310_IMEI", "OK"}}},
        {"7110 IMEI", testing::ReplyFrame(0x1B, {0x00, 0x01, 0x00, 0x02}), {{"7110_IMEI", "OK"}}},
        {"8310 hardware", testing::ReplyFrame(0x1B, {0x00, 0x01, 0x00, 0x08}), {{"8310_HW", "OK"}}},
        {"5110 init and IMEI rules both match", testing::ReplyFrame(0x40, {0x00, 0x01, 0x64, 0x01}),
         {{"5110_INIT", "OK"}, {"5110_IMEI", "OK"}}},
        {"5110 init ending before offset 9", testing::ReplyFrame(0x40, {0x00, 0x01, 0x64}), {{"5110_INIT", "OK"}}},
        {"net monitor", testing::ReplyFrame(0x40, {0x00, 0x01, 0x7E, 0x00}), {{"NET_MON", "OK"}}},
        {"5110 hardware", testing::ReplyFrame(0x40, {0x00, 0x01, 0x00, 0x05}), {{"5110_HW", "OK"}}},
        {"GPRS get", testing::ReplyFrame(0x43, {0x00, 0x01, 0x00, 0x06}), {{"GET_GPRSA", "OK"}}},
        {"GPRS set", testing::ReplyFrame(0x43, {0x00, 0x01, 0x00, 0x08}), {{"SET_GPRSA", "OK"}}},
        {"voice names, any frame", testing::ReplyFrame(0x4A, {}), {{"VR_NAMES", "OK"}}},
        {"identification (64)", testing::ReplyFrame(0x64, {0x00}), {{"SYS_GET", "OK"}}},
        {"identification (D2), reply holding '=' and zero bytes", testing::ReplyFrame(0xD2, {0x00, '=', 0x00, 'V', '\n'}),
         {{"SYS_GET", "OK"}}},
        {"app 3", testing::ReplyFrame(0xD9, {0x00, 0x01, 0x00, 0x60}), {{"APP3", "OK"}}},
        {"app 2", testing::ReplyFrame(0xD9, {0x00, 0x01, 0x00, 0x61}), {{"APP2", "OK"}}},
        {"type D9, other sub-type", testing::ReplyFrame(0xD9, {0x00, 0x01, 0x00, 0x62}), {}},
        {"app 1, any frame", testing::ReplyFrame(0xDB, {0x00}), {{"APP1", "OK"}}},
        {"unknown type", testing::ReplyFrame(0x55, {0x00, 0x01, 0x00, 0x02, 0x01}), {}},
        {"nothing but a type byte", "\x1E\x10\x00\x17"s, {}},
        {"empty frame", ""s, {}},
    };
    return cases;
}

TEST(DispatchReply, FilesAndFailsTheOperationsOfItsTable)
{
    for (const auto& c : DispatchCases()) {
        SCOPED_TRACE(c.what);
        // A fresh session per case, so nothing filed by one case is seen by the next.
        TNokiaPhone phone;
        // A failure deletes an older reply line of its operation.
        for (const auto& filed : c.filed)
            phone.Replies().SetValue(filed.operation, "older reply");
        // Frames shorter than four bytes have no type byte, so 0x17 is passed; even with a type
        // that has rules, the empty frame must file nothing.
        const std::uint8_t msg_type = c.frame.size() > 3 ? static_cast<std::uint8_t>(c.frame[3]) : 0x17;

        phone.DispatchReply(msg_type, c.frame);

        // An equal count shows that the frame filed nothing beyond its listed operations.
        EXPECT_EQ(phone.Statuses().Count(), c.filed.size());
        for (const auto& filed : c.filed) {
            EXPECT_EQ(phone.Statuses().Value(filed.operation), filed.status) << filed.operation;
            if (std::string(filed.status) == "OK") {
                EXPECT_EQ(phone.Replies().Value(filed.operation), c.frame) << filed.operation;
            } else {
                // -1 shows that the "older reply" line put in above was deleted.
                EXPECT_EQ(phone.Replies().IndexOfName(filed.operation), -1) << filed.operation;
            }
        }
        if (c.filed.empty()) {
            // A frame that files nothing must leave the reply lines empty as well.
            EXPECT_EQ(phone.Replies().Count(), 0u);
        }
    }
}

// Levels without a connected phone: the product code is unknown, so the model is 0.
struct LevelCase {
    const char* what;
    std::string frame;
    int battery, signal;
    std::vector<std::string> events;
};

TEST(DispatchReply, SetsLevelsAndRaisesAnEventPerChange)
{
    // Worked example for the first case: 0x03 at offset 14 gives battery 75 (three quarters) and
    // 0x02 at offset 11 gives signal 50. In the 7110 battery case, 0x50 at offset 11 is taken as
    // it is, 80. Without a known model, the 8310 battery frame sets nothing.
    const LevelCase cases[] = {
        {"status: battery and signal in quarters, battery first",
         testing::ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x03}), 75, 50, {"battery", "signal"}},
        {"status of any sub-type", testing::ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x09, 0x00, 0x04, 0x00, 0x00, 0x00}), 0, 100,
         {"signal"}},
        {"status ending before offset 14", testing::ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00}), 0, 0, {}},
        {"unasked signal report, byte 10 without a model", testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x13, 0x03, 0x09}), 0, 3,
         {"signal"}},
        {"signal report 1E", testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x1E, 0x04}), 0, 4, {"signal"}},
        {"7110 signal", testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x82, 0x05}), 0, 5, {"signal"}},
        {"7110 signal ending before offset 10", testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x82}), 0, 0, {}},
        {"7110 battery from byte 11", testing::ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x03, 0x00, 0x50}), 80, 0, {"battery"}},
        {"7110 battery ending before offset 11", testing::ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x03, 0x00}), 0, 0, {}},
        {"8310 battery of a phone of no known class",
         testing::ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}), 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TNokiaPhone phone;
        std::vector<std::string> events;
        phone.SetOnBatteryLevelChange([&](TNokiaPhone&) { events.push_back("battery"); });
        phone.SetOnSignalLevelChange([&](TNokiaPhone&) { events.push_back("signal"); });
        // Each setter calls its handler once on assignment; those calls are not part of the case.
        events.clear();  // the calls made on assignment

        // Every frame here has at least four bytes, so offset 3 holds its type.
        const auto msg_type = static_cast<std::uint8_t>(c.frame[3]);
        phone.DispatchReply(msg_type, c.frame);
        EXPECT_EQ(phone.BatteryLevel(), c.battery);
        EXPECT_EQ(phone.SignalLevel(), c.signal);
        EXPECT_EQ(events, c.events);

        events.clear();
        // Levels equal to the current ones must raise no event, so the second dispatch checks that
        // events stay empty.
        phone.DispatchReply(msg_type, c.frame);
        EXPECT_TRUE(events.empty()) << "the same levels again raise nothing";
    }
}

TEST(DispatchReply, LevelsAndFilingComeInTheOrderAWaitingReaderNeeds)
{
    TNokiaPhone phone;
    std::vector<std::string> seen;
    phone.SetOnSignalLevelChange([&](TNokiaPhone& p) { seen.push_back("7110_SIG " + p.Statuses().Value("7110_SIG")); });
    phone.SetOnBatteryLevelChange([&](TNokiaPhone& p) { seen.push_back("7110_BAT " + p.Statuses().Value("7110_BAT")); });
    seen.clear();

    // Each handler records the status of its operation at the moment it runs.
    phone.DispatchReply(0x0A, testing::ReplyFrame(0x0A, {0x00, 0x01, 0x00, 0x82, 0x05}));
    phone.DispatchReply(0x17, testing::ReplyFrame(0x17, {0x00, 0x01, 0x00, 0x03, 0x00, 0x50}));

    // The signal is set before "7110_SIG" is filed; "7110_BAT" is filed before the battery.
    EXPECT_EQ(seen, (std::vector<std::string>{"7110_SIG ", "7110_BAT OK"}));
}

TEST(LevelEvents, AssigningAHandlerCallsItOnceAtOnce)
{
    TNokiaPhone phone;
    int battery_calls = 0, signal_calls = 0;
    TNokiaPhone* sender = nullptr;
    phone.SetOnSignalLevelChange([&](TNokiaPhone& p) {
        ++signal_calls;
        sender = &p;
    });
    EXPECT_EQ(signal_calls, 1);
    EXPECT_EQ(sender, &phone);
    phone.SetOnBatteryLevelChange([&](TNokiaPhone&) { ++battery_calls; });
    EXPECT_EQ(battery_calls, 1);
    EXPECT_EQ(signal_calls, 1);
    // An empty function clears the handler and calls nothing.
    phone.SetOnBatteryLevelChange({});  // clearing calls nothing
}

// An add-on that records what it receives and how far the session had got by then.
class RecordingAddon : public TNokiaPhoneAddon {
public:
    RecordingAddon(std::string types, std::vector<std::string>& log, std::string name)
        : log_(log), name_(std::move(name))
    {
        // Each byte of types is a message type the add-on is given.
        FMessageTypes = std::move(types);
    }
    void HandleReply(std::uint8_t msg_type, const std::string&, platform::NameValueList& statuses,
                     platform::NameValueList&) override
    {
        // Records the SYS_GET status seen at the call, showing whether the session's own filing
        // came first; msg_type prints in decimal, so 0xD2 shows as "210".
        log_.push_back(name_ + " " + std::to_string(msg_type) + " SYS_GET=" + statuses.Value("SYS_GET"));
        // Throws only after logging, so the log still shows that the call happened.
        if (throws)
            throw std::runtime_error("add-on failed");
    }
    bool throws = false;

private:
    std::vector<std::string>& log_;
    std::string name_;
};

// Captures what the session reports of the exceptions it contains.
class ReportedExceptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Takes over the main loop's report of contained exceptions for the test; TearDown puts
        // the old handler back for later tests.
        saved_ = platform::MessageLoop::Main().OnUnhandledException;
        platform::MessageLoop::Main().OnUnhandledException = [this](const char* what) { reported.emplace_back(what); };
    }
    void TearDown() override { platform::MessageLoop::Main().OnUnhandledException = saved_; }
    std::vector<std::string> reported;

private:
    std::function<void(const char*)> saved_;
};

TEST_F(ReportedExceptions, AddonsGetTheirTypesAfterTheSessionsRulesOncePerAddingAndOneFailingStopsNoOther)
{
    std::vector<std::string> log;
    TNokiaPhone phone;
    RecordingAddon first("\xD2\x6D"s, log, "first");
    RecordingAddon second("\xD2"s, log, "second");
    RecordingAddon other("\x6D"s, log, "other");
    first.SetConnection(&phone);
    second.SetConnection(&phone);
    // Added a second time, so second gets each frame of its type twice.
    second.SetConnection(&phone);
    other.SetConnection(&phone);
    // first throws, yet second must still get both of its calls, and other, which listens only to
    // 0x6D, gets none.
    first.throws = true;

    EXPECT_NO_THROW(phone.DispatchReply(0xD2, testing::ReplyFrame(0xD2, {0x00})));

    EXPECT_EQ(log, (std::vector<std::string>{"first 210 SYS_GET=OK", "second 210 SYS_GET=OK", "second 210 SYS_GET=OK"}));
    // The throw is contained and reported once, with its message.
    EXPECT_EQ(reported, (std::vector<std::string>{"add-on failed"}));
}

TEST_F(ReportedExceptions, AFailingLevelHandlerStopsNeitherTheOtherLevelNorTheFiling)
{
    TNokiaPhone phone;
    int signal_calls = 0;
    std::vector<std::string> log;
    RecordingAddon addon("\x04"s, log, "addon");
    addon.SetConnection(&phone);
    bool armed = false;
    // armed stays false during the call made on assignment, so the throw hits only the dispatch.
    phone.SetOnBatteryLevelChange([&](TNokiaPhone&) {
        if (armed)
            throw std::runtime_error("battery handler failed");
    });
    phone.SetOnSignalLevelChange([&](TNokiaPhone&) { ++signal_calls; });
    armed = true;
    // Undoes the call made on assignment.
    signal_calls = 0;

    EXPECT_NO_THROW(phone.DispatchReply(0x04, testing::ReplyFrame(0x04, {0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x03})));

    EXPECT_EQ(phone.BatteryLevel(), 75);
    EXPECT_EQ(phone.SignalLevel(), 50);
    EXPECT_EQ(signal_calls, 1);
    EXPECT_EQ(phone.Statuses().Value("STAT_INFO"), "OK");
    // The add-on still gets type 04 although the battery handler threw.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(reported, (std::vector<std::string>{"battery handler failed"}));
}

TEST(Addons, LeaveTheSessionWhenDestroyedOrMovedAndOutliveASessionSafely)
{
    std::vector<std::string> log;
    TNokiaPhone phone;
    {
        RecordingAddon twice("\xD2"s, log, "twice");
        twice.SetConnection(&phone);
        twice.SetConnection(&phone);
    }
    // Both registrations left when twice was destroyed at the end of the block.
    phone.DispatchReply(0xD2, testing::ReplyFrame(0xD2, {0x00}));
    EXPECT_TRUE(log.empty()) << "every occurrence left with the add-on";

    RecordingAddon moved("\xD2"s, log, "moved");
    moved.SetConnection(&phone);
    TNokiaPhone other;
    // Moving to other takes moved off phone, so phone's dispatch no longer reaches it.
    moved.SetConnection(&other);
    phone.DispatchReply(0xD2, testing::ReplyFrame(0xD2, {0x00}));
    EXPECT_TRUE(log.empty());
    other.DispatchReply(0xD2, testing::ReplyFrame(0xD2, {0x00}));
    EXPECT_EQ(log.size(), 1u);

    // nullptr detaches it from every session.
    moved.SetConnection(nullptr);
    other.DispatchReply(0xD2, testing::ReplyFrame(0xD2, {0x00}));
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(moved.Connection(), nullptr);

    auto short_lived = std::make_unique<TNokiaPhone>();
    RecordingAddon survivor("\xD2"s, log, "survivor");
    survivor.SetConnection(short_lived.get());
    // Destroying the session clears the add-on's connection to nullptr.
    short_lived.reset();
    EXPECT_EQ(survivor.Connection(), nullptr);
}  // survivor's destructor must not touch the freed session

TEST(Session, WithoutAConnectionNothingIsSentAndNothingIsRead)
{
    TNokiaPhone phone;
    std::string reply = "untouched";
    EXPECT_EQ(phone.ConnectionState(), 0);
    // Without a connection nothing is sent, reply keeps its value and no status is filed.
    EXPECT_FALSE(phone.SendAndWait(0xD1, "\x00\x01\x00\x03\x00"s, "SYS_GET", 1, reply));
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(phone.Statuses().Count(), 0u);

    std::string product_code = "x", imei = "x";
    phone.Identify(product_code);
    phone.ReadIMEI(imei);
    // Identify and ReadIMEI empty their out-parameters when there is no phone.
    EXPECT_EQ(product_code, "");
    EXPECT_EQ(imei, "");
    EXPECT_EQ(phone.ModelNumber(), 0);
    // With no identification the model number is 0 and the family is -1.
    EXPECT_EQ(phone.ModelFamily(), -1);
    EXPECT_EQ(phone.ReadPhoneTime(), 0.0);
    EXPECT_EQ(phone.Read8310Battery(), 0);
    EXPECT_FALSE(phone.ReadStatusInfo());

    // No port or socket: Connect gives up before it opens anything.
    EXPECT_FALSE(phone.Connect());
    // IR mode on COM1 still fails, for want of a port or socket.
    phone.SetConnectionMode(TConnectionMode::cmIR);
    phone.SetComNumber(1);
    EXPECT_FALSE(phone.Connect());
    EXPECT_EQ(phone.Sender(), nullptr);
    EXPECT_FALSE(phone.StatusTimerEnabled());
    phone.Disconnect();  // safe when not connected
}

} // namespace
} // namespace vistafold
