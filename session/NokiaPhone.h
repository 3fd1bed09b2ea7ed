#pragma once
#include "link/ConnSender.h"
#include "platform/DateTime.h"
#include "platform/NameValueList.h"
#include "platform/Timer.h"

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistafold {

class TNokiaPhone;
class TNokiaPhoneAddon;

using TNotifyEvent = std::function<void(TNokiaPhone& sender)>;

// Whether SendAndWait may send a request again after its reply timed out.
enum class TRepeat : std::uint8_t {
    AfterTimeout,
    // Likewise, for requests whose replies tell one request from another (a block of a
    // file, an object): a late reply to the copy that timed out repeats a reply taken
    // since, and is passed over instead of being taken for the answer to a later request.
    AfterTimeoutPassingOverLateReplies,
    // A request that changes the phone must not go twice: the phone would act on both
    // copies. It is sent once; after a timeout the caller asks the phone what happened.
    Never,
};
using TChangeNotifyEvent = std::function<void(const std::string& old_imei, const std::string& new_imei)>;

// The phone as a component: named request/reply operations over one link, connecting
// and identifying the phone, and watching it while connected. Main thread only.
class TNokiaPhone {
public:
    TNokiaPhone();
    ~TNokiaPhone();
    TNokiaPhone(const TNokiaPhone&) = delete;
    TNokiaPhone& operator=(const TNokiaPhone&) = delete;

    // Settings; a change takes effect at the next Connect.
    int ComNumber() const { return FComNumber; }
    void SetComNumber(int value) { FComNumber = value; }
    // A serial device that a cable connection opens instead of ComNumber's port (see
    // TCustComPort::SetDeviceName); empty: ComNumber decides.
    const std::string& DeviceName() const { return FDeviceName; }
    void SetDeviceName(std::string value) { FDeviceName = std::move(value); }
    int Socket() const { return FSocket; }
    void SetSocket(int value) { FSocket = value; }
    const std::string& InLogName() const { return FInLogName; }
    void SetInLogName(std::string value) { FInLogName = std::move(value); }
    const std::string& OutLogName() const { return FOutLogName; }
    void SetOutLogName(std::string value) { FOutLogName = std::move(value); }
    TConnectionMode ConnectionMode() const { return FConnectionMode; }
    void SetConnectionMode(TConnectionMode value) { FConnectionMode = value; }
    // While true the status timer does not poll.
    bool PerformingOperation() const { return FPerformingOperation; }
    void SetPerformingOperation(bool value) { FPerformingOperation = value; }

    // Events. Assigning a level handler calls it once at once.
    void SetOnBatteryLevelChange(TNotifyEvent handler);
    void SetOnSignalLevelChange(TNotifyEvent handler);
    TNotifyEvent OnDisconnect;
    TChangeNotifyEvent OnChangePhone;

    int BatteryLevel() const { return FBatteryLevel; }
    int SignalLevel() const { return FSignalLevel; }
    // The levels as the phone has reported them since the current connection was made;
    // nothing before its first report. BatteryLevel and SignalLevel keep the last phone's
    // values across connections, which must not pass for the connected phone's. Phones of
    // family 4 are polled for their battery only: their signal comes when they send it
    // unasked, or never. A level outside 0 to 100 counts as none.
    std::optional<int> ReportedBatteryLevel() const;
    std::optional<int> ReportedSignalLevel() const;

    // Named operations. SendAndWait processes messages while it waits; an exception from
    // an add-on or an event handler raised inside the session is contained there and
    // reported through the main loop's OnUnhandledException.
    bool SendAndWait(std::uint8_t msg_type, const std::string& payload, const std::string& op_name, int wait_seconds,
                     std::string& reply, TRepeat repeat = TRepeat::AfterTimeout);
    void DispatchReply(std::uint8_t msg_type, const std::string& frame);
    void AddAddon(TNokiaPhoneAddon* addon);
    void RemoveAddon(TNokiaPhoneAddon* addon);  // every occurrence
    std::uint8_t ConnectionState() const;        // 0 idle, 1 connecting or connected
    platform::NameValueList& Statuses() { return FStatuses; }
    platform::NameValueList& Replies() { return FReplies; }
    // The open link, or nullptr.
    TConnectionSender* Sender() const { return FSender.get(); }
    // Counts the connections made so far: what an add-on learns about one phone (such as
    // the largest block it serves) holds while this number stays the same.
    std::uint32_t ConnectionNumber() const { return FConnectionNumber; }

    // Connection and identification. Connect on a connected session disconnects first;
    // called from a message handled during another Connect it refuses.
    bool Connect();
    void Disconnect();
    void Identify(std::string& product_code);
    int ModelNumber();
    int ModelFamily();
    void InitPhone();
    void DeinitPhone();
    void ReadIMEI(std::string& imei);
    void Read5110IMEI(std::string& imei);
    void Read7110IMEI(std::string& imei);
    void Read8310IMEI(std::string& imei);
    void Read6360IMEI(std::string& imei);

    // Status monitoring.
    void StatusTimerTick();
    void PollStatus();
    bool ReadStatusInfo();
    int Read7110Battery();
    int Read7110Signal();
    int Read8310Battery();
    platform::DateTime ReadPhoneTime();  // 0 when it cannot be read
    // The status timer's period, 15000 ms unless a test shortens it.
    void SetStatusInterval(std::uint32_t milliseconds);
    bool StatusTimerEnabled() const;

    // Why the last Connect failed before it could ask the phone (a port that could not be
    // opened, a log file that could not be created); empty when it got that far.
    const std::string& LastConnectError() const { return FLastConnectError; }

private:
    enum class WaitOutcome : std::uint8_t { Filed, TimedOut, NoReplyExpected };
    bool GateOpen(const std::string& op_name) const;
    WaitOutcome SendOnce(std::uint8_t msg_type, const std::string& payload, const std::string& op_name,
                         int wait_seconds, bool pass_over_late_replies, std::string& final_status);
    bool IsOwedReply(const std::string& op_name, const std::string& reply);
    void NoteTakenReply(const std::string& op_name, const std::string& reply);
    bool TakeFiledReply(const std::string& op_name, const std::string& status, int wait_seconds, std::string& reply);
    void Recover();
    void GiveUpPhone();
    void ReleaseLink();
    int ModelOfProductCode() const;
    int BatteryOf8310Reply(std::uint8_t level_byte) const;
    void SetBatteryLevel(int value);
    void SetSignalLevel(int value);
    void ApplyLevelRules(std::uint8_t msg_type, const std::string& frame);
    void RunAddons(std::uint8_t msg_type, const std::string& frame);
    void ReadDateAt(const std::string& reply, std::size_t offset, platform::DateTime& result) const;

    // Settings
    int FComNumber = 0;
    std::string FDeviceName;
    int FSocket = 0;
    std::string FInLogName;
    std::string FOutLogName;
    TConnectionMode FConnectionMode = TConnectionMode::cmDAU9P;
    bool FPerformingOperation = false;
    TNotifyEvent FOnBatteryLevelChange;
    TNotifyEvent FOnSignalLevelChange;

    // Command engine
    platform::NameValueList FStatuses;
    platform::NameValueList FReplies;
    std::vector<TNokiaPhoneAddon*> FAddons;
    std::unique_ptr<TConnectionSender> FSender;
    bool FConnected = false;
    bool FConnecting = false;
    bool FDisconnecting = false;
    bool FOperationRunning = false;
    bool FRecovering = false;
    bool FPhoneAnswered = false;
    std::uint8_t FTimeoutCount = 0;
    std::uint32_t FConnectionNumber = 0;
    // Replies still owed to requests that timed out and went again. The phone answers in
    // order, so one that comes late comes before the answer to any later request, and it
    // repeats the answer taken for the copy that went again.
    struct OwedReplies {
        int count = 0;
        std::optional<std::string> answer;  // taken for the copy that went again
    };
    std::map<std::string, OwedReplies> FOwedReplies;

    // Identity and status
    std::string FProductCode;
    std::string FLastIMEI;
    int FBatteryLevel = 0;
    int FSignalLevel = 0;
    // Whether the level above came from the phone of the current connection.
    bool FBatteryReported = false;
    bool FSignalReported = false;
    std::unique_ptr<platform::Timer> FStatusTimer;
    std::string FLastConnectError;
};

// Base of protocol add-ons: frames whose type occurs in MessageTypes reach HandleReply,
// which files the outcome of the add-on's own operations in the session's tables.
class TNokiaPhoneAddon {
public:
    TNokiaPhoneAddon() = default;
    virtual ~TNokiaPhoneAddon();  // leaves the session's add-on list
    TNokiaPhoneAddon(const TNokiaPhoneAddon&) = delete;
    TNokiaPhoneAddon& operator=(const TNokiaPhoneAddon&) = delete;

    TNokiaPhone* Connection() const { return FConnection; }
    // Setting a session adds this add-on to it and takes it off the session it had;
    // nullptr only takes it off.
    void SetConnection(TNokiaPhone* phone);
    const std::string& MessageTypes() const { return FMessageTypes; }

    virtual void HandleReply(std::uint8_t msg_type, const std::string& frame, platform::NameValueList& statuses,
                             platform::NameValueList& replies) = 0;

protected:
    std::string FMessageTypes;
    // State for an add-on that assembles a reply spread over several frames.
    bool FCollecting = false;
    std::string FReplyData;
    std::string FReplyOperation;
    int FFramesToGo = 0;
    int FPrevFramesToGo = 0;

private:
    friend class TNokiaPhone;  // a session that goes first clears the add-on's reference
    TNokiaPhone* FConnection = nullptr;
};

} // namespace vistafold
