#include "session/NokiaPhone.h"

#include "pictures/NokiaUtils.h"
#include "platform/MessageLoop.h"
#include "support/Timers.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace vistafold {
namespace {

constexpr const char* kStatusNone = "NONE";
constexpr const char* kStatusBusy = "BUSY";
constexpr const char* kStatusOK = "OK";
constexpr const char* kStatusFailed = "FAILED";
constexpr const char* kIdentifyOperation = "SYS_GET";
// Attempts of a request that may be repeated; also the timeouts in a row that give the
// phone up.
constexpr int kAttempts = 3;

constexpr std::uint32_t kDefaultStatusInterval = 15000;
// Ticks that a request sent with WaitSeconds 0 gives the phone to answer.
constexpr std::int32_t kGlanceTicks = 5;
// The message type whose requests the phone never answers.
constexpr std::uint8_t kUnansweredType = 0xF0;

std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Request payloads, as the phone expects them.
const std::string kIdentifyPayload = Bytes({0x00, 0x01, 0x00, 0x03, 0x00});
const std::string k5110InitPayload = Bytes({0x00, 0x01, 0x64, 0x01});
const std::string kSms7110InitPayload = Bytes({0x00, 0x01, 0x00, 0x67, 0x1F});
const std::string kUnnamed0xDAPayload = Bytes({0x00, 0x01, 0x00, 0x00});
const std::string kSmsInitPayload = Bytes({0x00, 0x01, 0x00, 0x10, 0x06, 0x01, 0x02, 0x0A, 0x14, 0x17, 0x39});
const std::string kFamily4FirstPayload = Bytes({0x00, 0x01, 0x00, 0x1A, 0x00, 0x01});
const std::string kFamily4SecondPayload = Bytes({0x00, 0x01, 0x00, 0x1A, 0x01, 0x00});
const std::string kDeinitPayload = Bytes({0x00, 0x01, 0x00, 0x10, 0x00});
const std::string kStatusInfoPayload = Bytes({0x00, 0x01, 0x00, 0x01});
const std::string k7110BatteryPayload = Bytes({0x00, 0x01, 0x00, 0x02});
const std::string k7110SignalPayload = Bytes({0x00, 0x01, 0x00, 0x81});
const std::string k8310BatteryPayload = Bytes({0x00, 0x01, 0x00, 0x0A, 0x02, 0x00});
const std::string kTimeGetPayload = Bytes({0x00, 0x01, 0x00, 0x62});
const std::string kFamily4TimeGetPayload = Bytes({0x00, 0x01, 0x00, 0x0A, 0x00, 0x00});
const std::string k5110ImeiPayload = Bytes({0x00, 0x01, 0x66});
const std::string k7110ImeiPayload = Bytes({0x00, 0x01, 0x00, 0x01});
const std::string k8310ImeiPayload = Bytes({0x00, 0x01, 0x00, 0x00, 0x41});
const std::string k6360ImeiPayload = Bytes({0x00, 0x01, 0x00, 0x00, 0x44});

// The byte at `offset`, or nothing when the frame ends before it.
std::optional<std::uint8_t> ByteIfPresent(const std::string& frame, std::size_t offset)
{
    if (offset >= frame.size())
        return std::nullopt;
    return static_cast<std::uint8_t>(frame[offset]);
}

// Up to `count` bytes from `offset`: what the frame holds of that span.
std::string SpanOf(const std::string& frame, std::size_t offset, std::size_t count)
{
    return offset < frame.size() ? frame.substr(offset, count) : std::string();
}

// An exception from a handler or an add-on must not reach the link, nor stop the work
// the session was doing when it called out; the host still hears of it.
template <typename Call>
void CallContained(Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        auto& loop = platform::MessageLoop::Main();
        if (loop.OnUnhandledException)
            loop.OnUnhandledException(e.what());
    } catch (...) {
        auto& loop = platform::MessageLoop::Main();
        if (loop.OnUnhandledException)
            loop.OnUnhandledException("unknown exception");
    }
}

// How the dispatcher treats a recognised reply.
enum class ReplyAction : std::uint8_t {
    File,              // status "OK", the frame as reply
    Fail,              // status "FAILED", no reply
    FileWhenB10IsOne,  // File when byte 10 is 0x01, otherwise Fail
};

struct ReplyRule {
    std::uint8_t msg_type;
    int offset;  // the byte the rule looks at; -1 for every frame of the type
    std::uint8_t value;
    ReplyAction action;
    const char* operation;
};

// Replies the session recognises, in the order they are tried; every rule that
// matches acts.
constexpr ReplyRule kReplyRules[] = {
    {0x02, 9, 0x0E, ReplyAction::File, "SMS_INITNEW"},
    {0x04, 9, 0x02, ReplyAction::File, "STAT_INFO"},
    {0x0A, 9, 0x82, ReplyAction::File, "7110_SIG"},
    {0x0A, 9, 0x83, ReplyAction::Fail, "7110_SIG"},
    {0x11, 9, 0x61, ReplyAction::FileWhenB10IsOne, "TIME_SET"},
    {0x11, 9, 0x63, ReplyAction::File, "TIME_GET"},
    {0x11, 9, 0x6C, ReplyAction::FileWhenB10IsOne, "ALARM_SET"},
    {0x11, 9, 0x6E, ReplyAction::File, "ALARM_GET"},
    {0x17, 9, 0x03, ReplyAction::File, "7110_BAT"},
    {0x17, 9, 0x04, ReplyAction::Fail, "7110_BAT"},
    {0x17, 9, 0x0B, ReplyAction::File, "8310_BAT"},
    {0x19, 9, 0x02, ReplyAction::File, "TIME_SET"},
    {0x19, 9, 0x0B, ReplyAction::File, "TIME_GET"},
    {0x19, 9, 0x12, ReplyAction::File, "ALARM_SET"},
    {0x19, 9, 0x1A, ReplyAction::File, "ALARM_GET"},
    {0x19, 9, 0x20, ReplyAction::File, "ALARMSTATE_GET"},
    {0x19, 9, 0x61, ReplyAction::FileWhenB10IsOne, "TIME_SET"},
    {0x19, 9, 0x63, ReplyAction::File, "TIME_GET"},
    {0x19, 9, 0x6C, ReplyAction::FileWhenB10IsOne, "ALARM_SET"},
    {0x19, 9, 0x6E, ReplyAction::File, "ALARM_GET"},
    {0x1B, 9, 0x02, ReplyAction::File, "7110_IMEI"},
    {0x1B, 9, 0x08, ReplyAction::File, "8310_HW"},
    {0x40, 8, 0x64, ReplyAction::File, "5110_INIT"},
    {0x40, 8, 0x7E, ReplyAction::File, "NET_MON"},
    {0x40, 9, 0x01, ReplyAction::File, "5110_IMEI"},
    {0x40, 9, 0x05, ReplyAction::File, "5110_HW"},
    {0x43, 9, 0x06, ReplyAction::File, "GET_GPRSA"},
    {0x43, 9, 0x08, ReplyAction::File, "SET_GPRSA"},
    {0x4A, -1, 0, ReplyAction::File, "VR_NAMES"},
    {0x64, -1, 0, ReplyAction::File, "SYS_GET"},
    {0xD2, -1, 0, ReplyAction::File, "SYS_GET"},
    {0xD9, 9, 0x60, ReplyAction::File, "APP3"},
    {0xD9, 9, 0x61, ReplyAction::File, "APP2"},
    {0xDB, -1, 0, ReplyAction::File, "APP1"},
};

// The 6360's IMEI reply is also an 8310 IMEI reply; it is told apart by byte 12.
constexpr std::uint8_t kImeiReplyType = 0x1B;
constexpr std::uint8_t kImeiReplySubType = 0x01;
constexpr std::uint8_t k6360ImeiMarker = 0x44;

// What a link that did not open says to a person: the link's reason where it knows one,
// with the result code beside it.
std::string LinkResultText(std::uint8_t result_code, const std::string& reason)
{
    if (!reason.empty())
        return reason + " (result " + std::to_string(result_code) + ")";
    switch (result_code) {
    case kLinkCableSilent: return "the cable took no AT command (result 10)";
    case kLinkPortInUse: return "the port is in use or access is denied (result 11)";
    case kLinkNoSuchPort: return "no such port (result 12)";
    default: return "the port could not be opened or set up (result " + std::to_string(result_code) + ")";
    }
}

// A level is a percentage; a byte out of that range says nothing a host could show.
std::optional<int> LevelIfReported(bool reported, bool connected, int level)
{
    if (!reported || !connected || level < 0 || level > 100)
        return std::nullopt;
    return level;
}

} // namespace

TNokiaPhone::TNokiaPhone()
    : FStatusTimer(std::make_unique<platform::Timer>())
{
    FStatusTimer->SetEnabled(false);
    FStatusTimer->SetInterval(kDefaultStatusInterval);
    FStatusTimer->OnTimer = [this] { StatusTimerTick(); };
}

TNokiaPhone::~TNokiaPhone()
{
    FStatusTimer.reset();
    ReleaseLink();
    for (auto* addon : FAddons)
        if (addon->FConnection == this)
            addon->FConnection = nullptr;
}

void TNokiaPhone::SetOnBatteryLevelChange(TNotifyEvent handler)
{
    FOnBatteryLevelChange = std::move(handler);
    if (FOnBatteryLevelChange)
        FOnBatteryLevelChange(*this);
}

void TNokiaPhone::SetOnSignalLevelChange(TNotifyEvent handler)
{
    FOnSignalLevelChange = std::move(handler);
    if (FOnSignalLevelChange)
        FOnSignalLevelChange(*this);
}

std::uint8_t TNokiaPhone::ConnectionState() const
{
    return (FConnected || FConnecting) ? 1 : 0;
}

void TNokiaPhone::AddAddon(TNokiaPhoneAddon* addon)
{
    FAddons.push_back(addon);
}

void TNokiaPhone::RemoveAddon(TNokiaPhoneAddon* addon)
{
    FAddons.erase(std::remove(FAddons.begin(), FAddons.end(), addon), FAddons.end());
}

// ---------------------------------------------------------------------------------
// Named operations

bool TNokiaPhone::SendAndWait(std::uint8_t msg_type, const std::string& payload, const std::string& op_name,
                              int wait_seconds, std::string& reply, TRepeat repeat)
{
    if (ConnectionState() == 0)
        return false;

    // Set from the sending of the request on; a nested operation hands it back as the
    // outer one had it, or the status timer would step into the outer one's wait.
    struct RestoreOnExit {
        bool& flag;
        const bool saved;
        ~RestoreOnExit() { flag = saved; }
    } running_flag{FOperationRunning, FOperationRunning};

    // The application requests of types 0xD9 and 0xDB go once; their timeouts are not held
    // against the phone.
    const bool recovers = msg_type != 0xD9 && msg_type != 0xDB;
    const int attempts = recovers && repeat != TRepeat::Never ? kAttempts : 1;
    const bool pass_over_late_replies = repeat == TRepeat::AfterTimeoutPassingOverLateReplies;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            if (!FRecovering && !GateOpen(op_name)) {
                reply.clear();
                return false;
            }
            std::string status;
            switch (SendOnce(msg_type, payload, op_name, wait_seconds, pass_over_late_replies, status)) {
            case WaitOutcome::NoReplyExpected: return true;
            case WaitOutcome::Filed: return TakeFiledReply(op_name, status, wait_seconds, reply);
            case WaitOutcome::TimedOut: break;
            }

            if (FDisconnecting)
                return false;  // the phone is being signed off: nothing to recover
            reply.clear();
            if (!recovers) {
                FTimeoutCount = 0;
                return false;
            }
            if (++FTimeoutCount >= kAttempts) {
                // The third timeout in a row: unless the phone answered the last
                // re-identification, it is gone.
                FTimeoutCount = 0;
                if (!FPhoneAnswered)
                    GiveUpPhone();
                return false;
            }
            Recover();
            if (op_name == kIdentifyOperation)
                return false;  // identification is what recovery sends itself
        } catch (...) {
            // The attempt is used up; the next one may fare better.
        }
    }
    return false;
}

bool TNokiaPhone::GateOpen(const std::string& op_name) const
{
    const bool link_busy = FSender && FSender->Busy();
    return (FConnected || FConnecting) && !link_busy && FStatuses.Value(op_name) != kStatusBusy;
}

// Sends the request and waits for its reply to be filed; leaves the status "NONE" and
// says what it was in `final_status`.
TNokiaPhone::WaitOutcome TNokiaPhone::SendOnce(std::uint8_t msg_type, const std::string& payload,
                                               const std::string& op_name, int wait_seconds,
                                               bool pass_over_late_replies, std::string& final_status)
{
    FOperationRunning = true;
    FStatuses.SetValue(op_name, kStatusBusy);
    if (FSender)
        FSender->Send(msg_type, payload);
    if (msg_type == kUnansweredType) {
        FStatuses.SetValue(op_name, kStatusNone);
        return WaitOutcome::NoReplyExpected;
    }

    TTickTimer timer;
    if (wait_seconds != 0)
        StartTickTimerSeconds(timer, std::max(wait_seconds, 0));  // a negative wait is no wait
    else
        StartTickTimer(timer, kGlanceTicks);
    bool passed_over = false;
    for (;;) {
        PumpUntil(timer, [&] { return FStatuses.Value(op_name) != kStatusBusy; });
        final_status = FStatuses.Value(op_name);
        if (final_status != kStatusOK || !pass_over_late_replies || !IsOwedReply(op_name, FReplies.Value(op_name)))
            break;
        passed_over = true;  // a late answer to an earlier copy: wait on for this one's
        FStatuses.SetValue(op_name, kStatusBusy);
        if (TickTimerExpired(timer)) {
            final_status = kStatusBusy;
            break;
        }
    }
    FStatuses.SetValue(op_name, kStatusNone);
    if (final_status == kStatusOK && pass_over_late_replies)
        NoteTakenReply(op_name, FReplies.Value(op_name));
    const bool filed = final_status == kStatusOK || final_status == kStatusFailed;
    // The reply may yet come; unless what was passed over was this request's own.
    if (!filed && wait_seconds != 0 && pass_over_late_replies && !passed_over) {
        OwedReplies& owed = FOwedReplies[op_name];
        ++owed.count;
        owed.answer.reset();
    }
    return filed || wait_seconds == 0 ? WaitOutcome::Filed : WaitOutcome::TimedOut;
}

// A reply to a request that timed out comes late, after the request went again and that
// copy was answered: it repeats the answer taken then.
bool TNokiaPhone::IsOwedReply(const std::string& op_name, const std::string& reply)
{
    const auto owed = FOwedReplies.find(op_name);
    if (owed == FOwedReplies.end() || owed->second.answer != reply)
        return false;
    if (--owed->second.count == 0)
        FOwedReplies.erase(owed);
    return true;
}

void TNokiaPhone::NoteTakenReply(const std::string& op_name, const std::string& reply)
{
    const auto owed = FOwedReplies.find(op_name);
    if (owed == FOwedReplies.end())
        return;
    if (!owed->second.answer)
        owed->second.answer = reply;  // the copy that went again is answered
    else
        FOwedReplies.erase(owed);  // a later request is: what was owed will not come
}

// A request sent with WaitSeconds 0 succeeds whatever came back; Reply holds the reply
// when one was filed in time.
bool TNokiaPhone::TakeFiledReply(const std::string& op_name, const std::string& status, int wait_seconds,
                                 std::string& reply)
{
    if (op_name != kIdentifyOperation)
        FTimeoutCount = 0;
    if (status == kStatusOK) {
        reply = FReplies.Value(op_name);
        return true;
    }
    if (status == kStatusFailed)
        reply.clear();
    return wait_seconds == 0;
}

void TNokiaPhone::Recover()
{
    struct RecoveringFlagRestorer {
        bool& flag;
        bool previous;
        ~RecoveringFlagRestorer() { flag = previous; }
    } restorer{FRecovering, FRecovering};

    FRecovering = true;
    FPhoneAnswered = false;
    if (FSender)
        FSender->ClearReceiveBuffer();
    FProductCode.clear();
    std::string product_code;
    Identify(product_code);
    if (!product_code.empty())
        FPhoneAnswered = true;
}

void TNokiaPhone::GiveUpPhone()
{
    Disconnect();
    FBatteryLevel = 0;
    FSignalLevel = 0;
    FBatteryReported = false;
    FSignalReported = false;
    if (OnDisconnect)
        CallContained([this] { OnDisconnect(*this); });
}

void TNokiaPhone::DispatchReply(std::uint8_t msg_type, const std::string& frame)
{
    try {
        // Signal levels come before the filing of "7110_SIG", so that a waiting reader
        // already sees the new level; the other level rules follow the filing.
        if (msg_type == 0x0A)
            ApplyLevelRules(msg_type, frame);

        for (const auto& rule : kReplyRules) {
            if (rule.msg_type != msg_type)
                continue;
            if (rule.offset >= 0) {
                const auto tested = ByteIfPresent(frame, static_cast<std::size_t>(rule.offset));
                if (!tested || *tested != rule.value)
                    continue;
            }
            ReplyAction action = rule.action;
            if (action == ReplyAction::FileWhenB10IsOne) {
                const auto b10 = ByteIfPresent(frame, 10);
                if (!b10)
                    continue;
                action = (*b10 == 0x01) ? ReplyAction::File : ReplyAction::Fail;
            }
            if (action == ReplyAction::File) {
                FStatuses.SetValue(rule.operation, kStatusOK);
                FReplies.SetValue(rule.operation, frame);
            } else {
                FStatuses.SetValue(rule.operation, kStatusFailed);
                FReplies.SetValue(rule.operation, "");
            }
        }

        if (msg_type == kImeiReplyType && ByteIfPresent(frame, 9) == kImeiReplySubType) {
            if (ByteIfPresent(frame, 12) == k6360ImeiMarker) {
                FStatuses.SetValue("6360_IMEI", kStatusOK);
                FReplies.SetValue("6360_IMEI", frame);
            }
            FStatuses.SetValue("8310_IMEI", kStatusOK);
            FReplies.SetValue("8310_IMEI", frame);
        }

        if (msg_type != 0x0A)
            ApplyLevelRules(msg_type, frame);
    } catch (...) {
        // The tables are plain strings; only running out of memory gets here, and the
        // link must not see it.
    }
    RunAddons(msg_type, frame);
}

void TNokiaPhone::RunAddons(std::uint8_t msg_type, const std::string& frame)
{
    const std::size_t count = FAddons.size();
    // An add-on may leave the list while it handles the frame: the bound is re-checked.
    for (std::size_t i = 0; i < count && i < FAddons.size(); ++i) {
        TNokiaPhoneAddon* addon = FAddons[i];
        if (addon->MessageTypes().find(static_cast<char>(msg_type)) == std::string::npos)
            continue;
        CallContained([&] { addon->HandleReply(msg_type, frame, FStatuses, FReplies); });
    }
}

void TNokiaPhone::ApplyLevelRules(std::uint8_t msg_type, const std::string& frame)
{
    const auto sub_type = ByteIfPresent(frame, 9);
    switch (msg_type) {
    case 0x04:
        if (const auto battery = ByteIfPresent(frame, 14), signal = ByteIfPresent(frame, 11); battery && signal) {
            SetBatteryLevel(*battery * 25);
            SetSignalLevel(*signal * 25);
        }
        break;
    case 0x0A:
        if (sub_type == 0x13) {
            const int model = ModelOfProductCode();
            const std::size_t offset = (model / 100 == 63 && model != 6310) ? 11 : 10;
            if (const auto signal = ByteIfPresent(frame, offset))
                SetSignalLevel(*signal);
        } else if (sub_type == 0x1E || sub_type == 0x82) {
            if (const auto signal = ByteIfPresent(frame, 10))
                SetSignalLevel(*signal);
        }
        break;
    case 0x17:
        if (sub_type == 0x03) {
            if (const auto battery = ByteIfPresent(frame, 11))
                SetBatteryLevel(*battery);
        } else if (sub_type == 0x0B) {
            if (const auto battery = ByteIfPresent(frame, 15))
                SetBatteryLevel(BatteryOf8310Reply(*battery));
        }
        break;
    default:
        break;
    }
}

void TNokiaPhone::SetBatteryLevel(int value)
{
    FBatteryReported = true;
    if (value == FBatteryLevel)
        return;
    FBatteryLevel = value;
    if (FOnBatteryLevelChange)
        CallContained([this] { FOnBatteryLevelChange(*this); });
}

void TNokiaPhone::SetSignalLevel(int value)
{
    FSignalReported = true;
    if (value == FSignalLevel)
        return;
    FSignalLevel = value;
    if (FOnSignalLevelChange)
        CallContained([this] { FOnSignalLevelChange(*this); });
}

std::optional<int> TNokiaPhone::ReportedBatteryLevel() const
{
    return LevelIfReported(FBatteryReported, ConnectionState() != 0, FBatteryLevel);
}

std::optional<int> TNokiaPhone::ReportedSignalLevel() const
{
    return LevelIfReported(FSignalReported, ConnectionState() != 0, FSignalLevel);
}

// The dispatcher must not ask the phone anything, so it takes the model from the
// product code already known rather than through ModelNumber.
int TNokiaPhone::ModelOfProductCode() const
{
    return FProductCode.empty() ? 0 : ModelNumberOf(ModelFromProductCode(FProductCode));
}

int TNokiaPhone::BatteryOf8310Reply(std::uint8_t level_byte) const
{
    const int phone_class = PhoneClassOfCode(FProductCode);
    if (phone_class != 4 && phone_class != 5)
        return 0;
    const int model = ModelOfProductCode();
    if (model / 100 == 83 || model == 8910)
        return level_byte * 25;
    // The other models count in sevenths.
    return static_cast<int>(level_byte * 14.29);
}

// ---------------------------------------------------------------------------------
// Connection and identification

bool TNokiaPhone::Connect()
{
    // A Connect started from a message handled during another Connect would pull the
    // link from under it.
    if (FConnecting)
        return false;
    if (FConnected)
        Disconnect();

    FTimeoutCount = 0;
    FDisconnecting = false;
    FLastConnectError.clear();
    ++FConnectionNumber;
    FOwedReplies.clear();
    FBatteryReported = false;
    FSignalReported = false;
    const bool infrared = FConnectionMode == TConnectionMode::cmIR;
    if ((infrared && FSocket == 0) || (!infrared && FComNumber == 0 && FDeviceName.empty()))
        return false;

    FConnecting = true;
    bool result = false;
    try {
        std::uint8_t result_code = kLinkOpened;
        FSender = std::make_unique<TConnectionSender>(
            FConnectionMode, FComNumber, FDeviceName, FSocket, FInLogName, FOutLogName,
            [this](std::uint8_t msg_type, const std::string& frame) { DispatchReply(msg_type, frame); }, result_code);

        std::string product_code;
        if (infrared) {
            FProductCode.clear();
            Identify(product_code);
            if (!product_code.empty())
                InitPhone();
            // A Close from the host while the initialisation pumped messages took the
            // link away: the phone is not connected then.
            if (!product_code.empty() && FSender) {
                result = true;
                FConnected = true;
                FStatusTimer->SetEnabled(true);
            } else {
                Disconnect();
            }
        } else {
            bool reached = false;
            if (result_code != kLinkOpened)
                FLastConnectError = LinkResultText(result_code, FSender->ResultReason());
            if (result_code == kLinkOpened) {
                FProductCode.clear();
                Identify(product_code);
                if (!product_code.empty()) {
                    PumpingWait(20);
                    InitPhone();
                    PumpingWait(30);
                    std::string imei;
                    ReadIMEI(imei);
                    reached = !imei.empty();
                }
            }
            // A failed identification may already have given the phone up.
            if (!reached || !FSender) {
                Disconnect();
            } else {
                result = true;
                FConnected = true;
                FStatusTimer->SetEnabled(true);
            }
        }
    } catch (const std::exception& e) {
        FLastConnectError = e.what();
        Disconnect();
        result = false;
    }
    FConnecting = false;
    return result;
}

void TNokiaPhone::Disconnect()
{
    if (FConnected) {
        FDisconnecting = true;
        try {
            DeinitPhone();
        } catch (...) {
            // The link is closed all the same.
        }
    }
    FConnected = false;
    FConnecting = false;
    ReleaseLink();
}

void TNokiaPhone::ReleaseLink()
{
    // FSender is empty before the link closes: an infrared link processes messages while
    // it stops its reader, and what arrives meanwhile finds no link. The link may be
    // closed from inside a frame it is delivering; it allows for that.
    std::unique_ptr<TConnectionSender> link = std::move(FSender);
    link.reset();
}

void TNokiaPhone::Identify(std::string& product_code)
{
    product_code = FProductCode;
    if (!product_code.empty() || ConnectionState() == 0)
        return;

    std::string reply;
    if (!SendAndWait(0xD1, kIdentifyPayload, kIdentifyOperation, 1, reply)) {
        product_code.clear();
        return;
    }
    // From offset 10: the software version line, its date line, then the product code.
    std::string text = SpanOf(reply, 10, std::string::npos);
    for (int line = 0; line < 2; ++line) {
        const auto line_feed = text.find('\n');
        if (line_feed != std::string::npos)
            text.erase(0, line_feed + 1);
    }
    text = text.substr(0, 6);
    if (const auto line_feed = text.find('\n'); line_feed != std::string::npos)
        text.erase(line_feed);
    FProductCode = text;
    product_code = FProductCode;
}

int TNokiaPhone::ModelNumber()
{
    if (FProductCode.empty()) {
        std::string product_code;
        Identify(product_code);
    }
    return ModelOfProductCode();
}

int TNokiaPhone::ModelFamily()
{
    const int model = ModelNumber();
    const int hundreds = model / 100;
    int family = -1;
    if (hundreds == 51 || model == 3210)
        family = 1;
    if (hundreds == 61 || hundreds == 82 || hundreds == 88)
        family = 1;
    if (model == 3310 || model == 3390)
        family = 2;
    if (model == 8855 || model == 8250 || model == 3330 || model == 5210 || model == 5510 || model == 3410 ||
        model == 3350 || hundreds == 36)
        family = 2;
    if (hundreds == 71 || hundreds == 62 || model == 3360)
        family = 3;
    if (const int phone_class = PhoneClassOfCode(FProductCode); phone_class == 4 || phone_class == 5)
        family = 4;
    return family;
}

void TNokiaPhone::InitPhone()
{
    std::string reply;
    switch (ModelFamily()) {
    case 1:
    case 2:
        SendAndWait(0x40, k5110InitPayload, "5110_INIT", 0, reply);
        break;
    case 3:
        SendAndWait(0x02, kSms7110InitPayload, "SMS_INIT7110", 0, reply);
        PumpingWait(20);
        SendAndWait(0xDA, kUnnamed0xDAPayload, "", 0, reply);
        PumpingWait(20);
        SendAndWait(0x10, kSmsInitPayload, "SMS_INITSMS", 0, reply);
        break;
    case 4:
        SendAndWait(0x10, kSmsInitPayload, "SMS_INITSMS", 0, reply);
        PumpingWait(20);
        SendAndWait(0x02, kFamily4FirstPayload, "", 0, reply);
        PumpingWait(20);
        SendAndWait(0x02, kFamily4SecondPayload, "", 0, reply);
        break;
    default:
        break;
    }
}

void TNokiaPhone::DeinitPhone()
{
    FStatusTimer->SetEnabled(false);
    const int family = ModelFamily();
    if (family == 3 || family == 4) {
        std::string reply;
        SendAndWait(0x10, kDeinitPayload, "7110_DEINIT", 0, reply);
    }
}

void TNokiaPhone::ReadIMEI(std::string& imei)
{
    imei.clear();
    if (ConnectionState() == 0)
        return;
    const int family = ModelFamily();
    const int model = ModelNumber();
    const int hundreds = model / 100;
    if (family == 1 || family == 2)
        Read5110IMEI(imei);
    if (family == 3)
        Read7110IMEI(imei);
    if (family == 4 && (hundreds != 63 || model == 6310))
        Read8310IMEI(imei);
    if ((hundreds == 63 && model != 6310) || model == 3360)
        Read6360IMEI(imei);

    if (!imei.empty() && !FLastIMEI.empty() && imei != FLastIMEI && OnChangePhone) {
        const std::string old_imei = FLastIMEI;
        CallContained([&] { OnChangePhone(old_imei, imei); });
    }
    if (!imei.empty())
        FLastIMEI = imei;
}

void TNokiaPhone::Read5110IMEI(std::string& imei)
{
    imei.clear();
    if (ConnectionState() == 0)
        return;
    std::string reply;
    if (SendAndWait(0x40, k5110ImeiPayload, "5110_IMEI", 2, reply))
        imei = SpanOf(reply, 10, 15);
}

void TNokiaPhone::Read7110IMEI(std::string& imei)
{
    imei.clear();
    if (ConnectionState() == 0)
        return;
    std::string reply;
    if (!SendAndWait(0x1B, k7110ImeiPayload, "7110_IMEI", 1, reply))
        return;
    imei = SpanOf(reply, 10, 15);
    const auto first_other = std::find_if(imei.begin(), imei.end(), [](char c) { return c < '0' || c > '9'; });
    imei.erase(first_other, imei.end());
    // Some phones leave out the last four digits (the software version part).
    if (imei.size() == 11)
        imei += "0000";
}

void TNokiaPhone::Read8310IMEI(std::string& imei)
{
    imei.clear();
    if (ConnectionState() == 0)
        return;
    std::string reply;
    if (SendAndWait(0x1B, k8310ImeiPayload, "8310_IMEI", 1, reply))
        imei = SpanOf(reply, 16, 15);
}

void TNokiaPhone::Read6360IMEI(std::string& imei)
{
    imei.clear();
    if (ConnectionState() == 0)
        return;
    std::string reply;
    if (SendAndWait(0x1B, k6360ImeiPayload, "6360_IMEI", 1, reply))
        imei = SpanOf(reply, 16, 11);
}

// ---------------------------------------------------------------------------------
// Status monitoring

void TNokiaPhone::StatusTimerTick()
{
    if (ConnectionState() == 0 || FDisconnecting || !(FConnected || FConnecting) || FOperationRunning || !FSender ||
        FSender->Busy() || FPerformingOperation)
        return;

    FStatusTimer->SetEnabled(false);
    CallContained([this] {
        std::string imei;
        ReadIMEI(imei);
        if (!imei.empty())
            PollStatus();
    });
    if (!FDisconnecting)
        FStatusTimer->SetEnabled(true);
}

void TNokiaPhone::PollStatus()
{
    if (ConnectionState() == 0)
        return;
    const int model = ModelNumber();
    if (model == 3210 || model == 3310 || model == 3390)
        return;
    switch (ModelFamily()) {
    case 1:
    case 2:
        ReadStatusInfo();
        break;
    case 3:
        Read7110Battery();
        Read7110Signal();
        break;
    case 4:
        Read8310Battery();
        break;
    default:
        break;
    }
}

bool TNokiaPhone::ReadStatusInfo()
{
    if (ConnectionState() == 0)
        return false;
    std::string reply;
    return SendAndWait(0x04, kStatusInfoPayload, "STAT_INFO", 1, reply);
}

int TNokiaPhone::Read7110Battery()
{
    if (ConnectionState() == 0)
        return 0;
    std::string reply;
    if (!SendAndWait(0x17, k7110BatteryPayload, "7110_BAT", 1, reply))
        return 0;
    return ByteIfPresent(reply, 11).value_or(0);
}

int TNokiaPhone::Read7110Signal()
{
    if (ConnectionState() == 0)
        return 0;
    std::string reply;
    if (!SendAndWait(0x0A, k7110SignalPayload, "7110_SIG", 1, reply))
        return 0;
    return ByteIfPresent(reply, 10).value_or(0);
}

int TNokiaPhone::Read8310Battery()
{
    if (ConnectionState() == 0)
        return 0;
    std::string reply;
    if (!SendAndWait(0x17, k8310BatteryPayload, "8310_BAT", 1, reply))
        return 0;
    const auto level_byte = ByteIfPresent(reply, 15);
    return level_byte ? BatteryOf8310Reply(*level_byte) : 0;
}

platform::DateTime TNokiaPhone::ReadPhoneTime()
{
    platform::DateTime result = 0;
    if (ConnectionState() == 0)
        return result;
    std::string reply;
    switch (ModelFamily()) {
    case 1:
    case 2:
        if (SendAndWait(0x11, kTimeGetPayload, "TIME_GET", 1, reply))
            ReadDateAt(reply, 14, result);
        break;
    case 3:
        if (SendAndWait(0x19, kTimeGetPayload, "TIME_GET", 1, reply))
            ReadDateAt(reply, 14, result);
        break;
    case 4:
        if (SendAndWait(0x19, kFamily4TimeGetPayload, "TIME_GET", 1, reply))
            ReadDateAt(reply, 16, result);
        break;
    default:
        break;
    }
    return result;
}

void TNokiaPhone::ReadDateAt(const std::string& reply, std::size_t offset, platform::DateTime& result) const
{
    if (reply.size() < offset + 7)
        return;
    auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<std::uint8_t>(reply[offset + i])); };
    platform::DateTimeParts parts;
    parts.year = byte(0) * 256 + byte(1);
    parts.month = byte(2);
    parts.day = byte(3);
    parts.hour = byte(4);
    parts.minute = byte(5);
    parts.second = byte(6);
    parts.millisecond = 0;
    if (const auto value = platform::TryEncodeDateTime(parts))
        result = *value;
}

void TNokiaPhone::SetStatusInterval(std::uint32_t milliseconds)
{
    FStatusTimer->SetInterval(milliseconds);
}

bool TNokiaPhone::StatusTimerEnabled() const
{
    return FStatusTimer->Enabled();
}

// ---------------------------------------------------------------------------------
// Add-ons

TNokiaPhoneAddon::~TNokiaPhoneAddon()
{
    if (FConnection)
        FConnection->RemoveAddon(this);
}

void TNokiaPhoneAddon::SetConnection(TNokiaPhone* phone)
{
    if (FConnection && FConnection != phone)
        FConnection->RemoveAddon(this);
    if (phone)
        phone->AddAddon(this);
    FConnection = phone;
}

} // namespace vistafold
