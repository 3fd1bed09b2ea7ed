#include "control/VistafoldComp.h"

#include "control/ControlBitmap.h"
#include "gallery/NokiaAppLoader.h"
#include "link/ConnSender.h"
#include "pictures/NokiaUtils.h"
#include "platform/BmpFile.h"
#include "platform/FileBytes.h"
#include "session/NokiaPhone.h"
#include "platform/TextEncoding.h"
#include "serial/CommP.h"

#include <exception>

namespace vistafold {
namespace {

constexpr int kControlSize = 32;

const char* ModeName(TConnectionMode mode)
{
    switch (mode) {
    case TConnectionMode::cmDAU9P:
        return "DAU-9P cable";
    case TConnectionMode::cmDLR3:
        return "DLR-3 cable";
    case TConnectionMode::cmIR:
        return "infrared";
    }
    return "unknown";
}

// The port the link opens for a COM number: 1 ... 16, any other number COM1.
TPortType PortTypeOf(int com_number)
{
    return com_number >= 1 && com_number <= 16 ? static_cast<TPortType>(com_number - 1) : TPortType::COM1;
}

// The device a PortName opens: COM1 ... COM16 as ComNumber's numbers would (on Linux the
// devices they are mapped to), any other name as the serial port opens it.
std::string PortNameDevice(const std::string& name)
{
    const bool com = name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                     (name[2] == 'M' || name[2] == 'm') && name.size() <= 5 &&
                     name.find_first_not_of("0123456789", 3) == std::string::npos;
    const int number = com ? std::stoi(name.substr(3)) : 0;
    if (number >= 1 && number <= 16)
        return PortDevicePath(PortTypeOf(number));
    return NamedDevicePath(name);
}

std::string CodeText(std::uint32_t code)
{
    return "object " + std::to_string(code);
}

constexpr const char* kCancelled = "cancelled";

// A walk keeps the reads of its cursor for the folder reads that follow; a phone that
// reports huge folders must not make it keep without bound.
constexpr std::size_t kMostCursorReadCodes = 1 << 16;

// Clears a flag on every way out of a scope.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

} // namespace

class TTesselVistafold::RunningOperation {
public:
    explicit RunningOperation(TTesselVistafold& control) : control_(control)
    {
        ++control_.FOperationsRunning;
        control_.FState = 2;
    }
    ~RunningOperation()
    {
        if (--control_.FOperationsRunning == 0)
            control_.OperationsEnded();
    }
    RunningOperation(const RunningOperation&) = delete;
    RunningOperation& operator=(const RunningOperation&) = delete;

private:
    TTesselVistafold& control_;
};

TTesselVistafold::TTesselVistafold() : FListingScreen(RootFolderCode)
{
    SetVisible(false);
    SetTabStop(false);
    SetHeight(kControlSize);
    SetWidth(kControlSize);
    FIrEnumerator = std::make_unique<TIrEnumerator>();
    FIrEnumerator->OnConnect = [this](const std::string& device_name, int socket) { IrDeviceFound(device_name, socket); };
    FPhone = std::make_unique<TNokiaPhone>();
    // A phone the status poll gives up between operations: no operation will end to copy
    // the session's state into State, and hosts watch State to show the connection. During
    // an operation (State 2) the operation's end does it.
    FPhone->OnDisconnect = [this](TNokiaPhone&) {
        ForgetCursorReads();
        if (FState == 1)
            RefreshState();
    };
    // Another phone answering on the line, which the status poll's IMEI read notices (its
    // product code was read again when the line recovered): Model follows it.
    FPhone->OnChangePhone = [this](const std::string&, const std::string&) {
        std::string product_code;
        FPhone->Identify(product_code);
        FModel = ModelFromProductCode(product_code);
    };
    FAppLoader = std::make_unique<TNokiaAppLoader>(this);
    FAppLoader->SetConnection(FPhone.get());
    FAppLoader->OnProgress = [this](std::uint64_t done, std::uint64_t total) { ReportProgress(done, total); };
    FAppLoader->CancelRequested = [this] { return FCancelRequested; };
}

TTesselVistafold::~TTesselVistafold()
{
    FObjectList.clear();
    FAppLoader.reset();
    try {
        FPhone->Disconnect();
    } catch (...) {
        // Nothing can be reported from a destructor; the link is freed below all the same.
    }
    FPhone.reset();
    FIrEnumerator.reset();
}

int TTesselVistafold::ComNumber() const
{
    return FPhone->ComNumber();
}

void TTesselVistafold::SetComNumber(int value)
{
    FPhone->SetComNumber(value);
}

int TTesselVistafold::ConnectionMode() const
{
    return static_cast<int>(FPhone->ConnectionMode());
}

void TTesselVistafold::SetConnectionMode(int value)
{
    if (value >= 0 && value <= 2)
        FPhone->SetConnectionMode(static_cast<TConnectionMode>(value));
}

void TTesselVistafold::SetInLogName(std::string file_name)
{
    FPhone->SetInLogName(std::move(file_name));
}

void TTesselVistafold::SetOutLogName(std::string file_name)
{
    FPhone->SetOutLogName(std::move(file_name));
}

void TTesselVistafold::SetDownloadBlockSize(std::int32_t bytes)
{
    FAppLoader->SetBlockSize(bytes);
}

std::int32_t TTesselVistafold::DownloadBlockSize() const
{
    return FAppLoader->BlockSizeSetting();
}

bool TTesselVistafold::Connected() const
{
    return FPhone->ConnectionState() == 1;
}

void TTesselVistafold::RefreshState()
{
    FState = FOperationsRunning > 0 ? 2 : FPhone->ConnectionState();
}

void TTesselVistafold::Cancel()
{
    if (FOperationsRunning > 0)
        FCancelRequested = true;
}

void TTesselVistafold::OperationsEnded()
{
    FCancelRequested = false;
    FLastProgressReport.reset();  // a transfer that failed or was cancelled sent no last report
    if (FCloseWhenIdle) {
        FCloseWhenIdle = false;
        // Signing off waits for the phone too: an operation of its own, whose end comes
        // back here.
        const RunningOperation signing_off(*this);
        SignOff();
        return;
    }
    RefreshState();
}

void TTesselVistafold::SignOff()
{
    ForgetCursorReads();
    try {
        FPhone->Disconnect();
    } catch (...) {
        // Closing cannot fail for the caller; the state tells what is left.
    }
}

void TTesselVistafold::ReportProgress(std::uint64_t done, std::uint64_t total)
{
    constexpr auto kLeastInterval = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    const bool last = done >= total;
    if (!last && FLastProgressReport && now - *FLastProgressReport < kLeastInterval)
        return;
    // The last report ends the transfer (as the end of the operation does): the next one's
    // first block is reported at once.
    FLastProgressReport = last ? std::nullopt : std::optional(now);
    if (OnProgress)
        OnProgress(done, total);
}

std::string TTesselVistafold::GalleryError(const char* fallback) const
{
    return FAppLoader->LastError().empty() ? std::string(fallback) : FAppLoader->LastError();
}

bool TTesselVistafold::Open()
{
    if (FOpening) {
        FLastError = "a connection is already being opened";
        return false;
    }
    if (FOperationsRunning > 0) {
        FLastError = "a connection cannot be opened while an operation runs";
        return false;
    }
    const FlagGuard opening(FOpening);
    const RunningOperation running(*this);
    bool result = false;
    std::string error;
    try {
        SignOff();
        const bool connected =
            FPhone->ConnectionMode() == TConnectionMode::cmIR ? ConnectInfrared(error) : ConnectCable(error);
        if (connected && FCancelRequested) {
            error = kCancelled;
            FPhone->Disconnect();
        } else if (connected) {
            result = IsSupportedPhone(error);
            if (!result)
                FPhone->Disconnect();
        }
        std::string imei;
        FPhone->ReadIMEI(imei);
        if (result)
            LearnConnectedPhone();
    } catch (const std::exception& e) {
        result = false;
        error = std::string("opening the connection failed: ") + e.what();
    }
    FLastError = result ? std::string() : error;
    return result;
}

// DLR-3 cables connect as DAU-9P ones do; the link switches the cable to FBUS first.
bool TTesselVistafold::ConnectCable(std::string& error)
{
    const std::string port_name = Utf16ToUtf8(FPortName);
    if (port_name.empty() && FPhone->ComNumber() == 0) {
        error = "no serial port chosen (COM number 0)";
        return false;
    }
    const std::string port = port_name.empty() ? "COM" + std::to_string(FPhone->ComNumber()) : port_name;
    const std::string device = port_name.empty() ? PortDevicePath(PortTypeOf(FPhone->ComNumber()))
                                                 : PortNameDevice(port_name);
    FPhone->SetDeviceName(port_name.empty() ? std::string() : device);
    // A port named by its device is not named twice.
    const std::string device_note = device == port ? std::string() : " (" + device + ")";
    const std::string mode = ModeName(FPhone->ConnectionMode());
    if (!FPhone->Connect()) {
        if (!FPhone->LastConnectError().empty()) {
            error = port + (device == port ? " (" : " (" + device + ", ") + mode + "): " + FPhone->LastConnectError();
            return false;
        }
        // Both cables look alike and the wrong mode gets no answer: say what else to try.
        const bool dlr3 = FPhone->ConnectionMode() == TConnectionMode::cmDLR3;
        const std::string other = dlr3 ? "DAU-9P" : "DLR-3";
        error = "no phone answered on " + port + device_note + " in " + mode + " mode; a " + other +
                " cable needs the " + other + " mode (vistafold --mode " + (dlr3 ? "dau9p" : "dlr3") +
                "), and \"vistafold ports --probe\" asks every serial port in both modes";
        return false;
    }
    return true;
}

bool TTesselVistafold::ConnectInfrared(std::string& error)
{
    FIrSocket = 0;
    const int phones = FIrEnumerator->ConnectPhones();
    if (phones < 1 || FIrSocket == 0) {
        TIrEnumerator::CloseSocket(FIrSocket);
        FIrSocket = 0;
        error = "no phone found in infrared range";
        if (!FIrEnumerator->LastError().empty())
            error += ": " + FIrEnumerator->LastError();
        return false;
    }
    // From here the socket belongs to the session's link, which closes it.
    FPhone->SetSocket(FIrSocket);
    if (!FPhone->Connect()) {
        error = "the phone found in infrared range did not answer";
        return false;
    }
    return true;
}

void TTesselVistafold::IrDeviceFound(const std::string& /*device_name*/, int socket)
{
    // Only the socket reported last goes to the session; an earlier one of the same
    // discovery would otherwise stay open for as long as the program runs.
    if (FIrSocket != 0 && FIrSocket != socket)
        TIrEnumerator::CloseSocket(FIrSocket);
    FIrSocket = socket;
}

bool TTesselVistafold::IsSupportedPhone(std::string& error)
{
    std::string product_code;
    FPhone->Identify(product_code);
    if (PhoneClass(FPhone->ModelNumber()) == 5 || ModelFromProductCode(product_code) == "3510i")
        return true;
    const std::string model = ModelFromProductCode(product_code);
    error = "the phone (" + (model.empty() ? std::string("unknown model") : "a " + model) + ", product code " +
            (product_code.empty() ? std::string("unknown") : product_code) +
            ") has no gallery this control supports (5100, 6100, 6610, 6800, 7210, 3510i)";
    return false;
}

void TTesselVistafold::LearnConnectedPhone()
{
    std::string product_code;
    FPhone->Identify(product_code);  // known since the connection was made: not asked again
    FModel = ModelFromProductCode(product_code);
    FPhone->PollStatus();
}

const std::string& TTesselVistafold::Model() const
{
    static const std::string none;
    return Connected() ? FModel : none;
}

int TTesselVistafold::BatteryLevel() const
{
    return FPhone->ReportedBatteryLevel().value_or(-1);
}

int TTesselVistafold::SignalLevel() const
{
    return FPhone->ReportedSignalLevel().value_or(-1);
}

void TTesselVistafold::Close()
{
    if (FOperationsRunning > 0) {
        Cancel();
        FCloseWhenIdle = true;
        return;
    }
    const RunningOperation running(*this);
    SignOff();
}

bool TTesselVistafold::RunPhoneOperation(const std::string& failure, const std::function<bool()>& operation)
{
    const RunningOperation running(*this);
    bool succeeded = false;
    std::string error = "no phone is connected";
    try {
        if (Connected()) {
            succeeded = operation();
            if (!succeeded)
                error = GalleryError(failure.c_str());
        }
    } catch (const std::exception& e) {
        succeeded = false;
        error = e.what();
    }
    FLastError = succeeded ? std::string() : error;
    return succeeded;
}

bool TTesselVistafold::ReadCurrentObject(std::uint32_t code, std::vector<std::uint32_t>& children,
                                         const std::string& failure)
{
    return RunPhoneOperation(failure, [&] {
        if (!FAppLoader->ReadObject(code, FObjectName, children, FObjectSize, FObjectDate))
            return false;
        FIsDir = FObjectSize == 0;
        return true;
    });
}

void TTesselVistafold::ForgetCursorReads()
{
    FCursorReads.clear();
    FCursorReadCodes = 0;
}

bool TTesselVistafold::TakeCursorRead(std::uint32_t code)
{
    if (!Connected())
        ForgetCursorReads();
    const auto kept = FCursorReads.find(code);
    if (kept == FCursorReads.end())
        return false;
    CursorRead read = std::move(kept->second);
    FCursorReads.erase(kept);
    FCursorReadCodes -= 1 + read.children.size();
    FObjectName = std::move(read.name);
    FObjectSize = read.size;
    FObjectDate = read.date;
    FIsDir = FObjectSize == 0;
    FObjectList = std::move(read.children);
    FObjectListNote = FListingScreen.Screen(code, FObjectList);
    return true;
}

bool TTesselVistafold::ReadObjectList(std::uint32_t code, const std::string& failure)
{
    FObjectList.clear();
    FObjectListNote.clear();
    if (!ReadCurrentObject(code, FObjectList, failure))
        return false;
    FObjectListNote = FListingScreen.Screen(code, FObjectList);
    return true;
}

bool TTesselVistafold::GetGalleryParameters()
{
    ForgetCursorReads();  // a new walk
    return ReadObjectList(RootFolderCode, "the gallery's root folder could not be read");
}

bool TTesselVistafold::GetObjectParameters(std::uint32_t code)
{
    FObjectCode = code;
    if (TakeCursorRead(code)) {
        FLastError.clear();
        return !FObjectList.empty();
    }
    const RunningOperation running(*this);  // a cancel is still known when the read returns
    const bool read = ReadObjectList(code, "could not read " + CodeText(code));
    FObjectCode = code;  // see ReadListEntry
    if (EndedByCancel(read))
        return false;
    return read && !FObjectList.empty();
}

bool TTesselVistafold::EndedByCancel(bool succeeded)
{
    if (!FCancelRequested)
        return false;
    // A read that came back after the cancel is not wanted either: the host's walk ends.
    if (succeeded)
        FLastError = kCancelled;
    return true;
}

bool TTesselVistafold::ReadListEntry(std::size_t index)
{
    const std::uint32_t code = FObjectList[index];
    FObjectCode = code;
    std::vector<std::uint32_t> children;  // the list being walked stays as it is
    const bool read = ReadCurrentObject(code, children, "could not read " + CodeText(code));
    // A host's handler that ran during the wait may have set another code; the current
    // object is the one just read, its code with its name.
    FObjectCode = code;
    if (!read)
        return false;
    KeepCursorRead(code, std::move(children));
    return true;
}

void TTesselVistafold::KeepCursorRead(std::uint32_t code, std::vector<std::uint32_t> children)
{
    if (const auto earlier = FCursorReads.find(code); earlier != FCursorReads.end()) {
        FCursorReadCodes -= 1 + earlier->second.children.size();
        FCursorReads.erase(earlier);
    }
    if (FCursorReadCodes + 1 + children.size() > kMostCursorReadCodes)
        return;
    FCursorReadCodes += 1 + children.size();
    FCursorReads.emplace(code, CursorRead{FObjectName, FObjectSize, FObjectDate, std::move(children)});
}

bool TTesselVistafold::GetFirst()
{
    FObjectIndex = 0;
    if (FObjectList.empty()) {
        RefreshState();
        FLastError = "the object list is empty";
        return false;
    }
    const RunningOperation running(*this);  // a cancel is still known when the read returns
    // The list may shrink while the read waits (a nested folder read), so the entry is
    // copied first and the cursor only counts entries.
    if (EndedByCancel(ReadListEntry(0)))
        return false;
    FObjectIndex = 1;
    return true;
}

bool TTesselVistafold::GetNext()
{
    if (FObjectIndex == 0) {
        FLastError = "GetFirst has not been called";
        return false;
    }
    if (FObjectIndex >= FObjectList.size()) {
        RefreshState();
        FLastError.clear();
        return false;
    }
    const RunningOperation running(*this);
    const std::size_t index = FObjectIndex;
    if (EndedByCancel(ReadListEntry(index)))
        return false;
    FObjectIndex = index + 1;
    return true;
}

bool TTesselVistafold::DeleteObject(std::uint32_t code)
{
    ForgetCursorReads();
    return RunPhoneOperation("the phone did not delete " + CodeText(code), [&] {
        if (!FAppLoader->RemoveObject(code))
            return false;
        FListingScreen.Removed(code);
        return true;
    });
}

bool TTesselVistafold::DownloadFile(std::uint32_t code, const std::u16string& path)
{
    ForgetCursorReads();
    const RunningOperation running(*this);
    std::string data;
    if (!RunPhoneOperation("could not fetch " + CodeText(code), [&] { return FAppLoader->FetchFile(code, data); }))
        return false;
    if (FCancelRequested) {
        FLastError = kCancelled;  // the last block came; the file is not wanted any more
        return false;
    }
    try {
        platform::WriteFileBytes(Utf16ToUtf8(path), data);
    } catch (const std::exception& e) {
        FLastError = e.what();
        return false;
    }
    return true;
}

bool TTesselVistafold::ReadFileRange(std::uint32_t code, std::uint32_t offset, std::uint32_t length,
                                     std::string& data)
{
    ForgetCursorReads();
    return RunPhoneOperation("could not read " + CodeText(code),
                             [&] { return FAppLoader->FetchFileRange(code, offset, length, data); });
}

void TTesselVistafold::TakeNewObject(std::uint32_t code, const std::u16string& name, std::uint32_t size)
{
    FObjectCode = code;
    std::vector<std::uint32_t> children;
    if (!FAppLoader->ReadObject(code, FObjectName, children, FObjectSize, FObjectDate)) {
        FObjectName = name;
        FObjectSize = size;
        FObjectDate = platform::NowLocal();
    }
    FIsDir = FObjectSize == 0;
}

std::uint32_t TTesselVistafold::CreateFolder(std::uint32_t parent_code, const std::u16string& name)
{
    ForgetCursorReads();
    std::uint32_t code = 0;
    const bool created = RunPhoneOperation("the phone did not create the folder", [&] {
        code = FAppLoader->CreateFolder(parent_code, name);
        if (code == 0)
            return false;
        FListingScreen.Created(parent_code, code);
        TakeNewObject(code, name, 0);
        return true;
    });
    return created ? code : 0;
}

bool TTesselVistafold::UploadFile(std::uint32_t folder_code, const std::u16string& path, const std::u16string& name)
{
    ForgetCursorReads();
    return RunPhoneOperation("the phone did not store the file", [&] {
        // A local file that cannot be read fails here, before anything is sent.
        const std::string data = platform::ReadFileBytes(Utf16ToUtf8(path));
        const std::uint32_t code = FAppLoader->UploadFile(folder_code, data, name);
        if (code == 0)
            return false;
        FListingScreen.Created(folder_code, code);
        TakeNewObject(code, name, static_cast<std::uint32_t>(data.size()));
        return true;
    });
}

std::uint32_t TTesselVistafold::GetFreeMemory()
{
    ForgetCursorReads();
    std::uint32_t free_memory = 0;
    const bool read = RunPhoneOperation("the phone did not report its free memory", [&] {
        free_memory = FAppLoader->ReadFreeMemory();
        return free_memory != 0;
    });
    return read ? free_memory : 0;
}

platform::DateTime TTesselVistafold::GetPhoneTime()
{
    ForgetCursorReads();
    const RunningOperation running(*this);
    const platform::DateTime computer_time = platform::NowLocal();
    try {
        const platform::DateTime phone_time = FPhone->ReadPhoneTime();
        FLastError = phone_time != 0 ? std::string() : std::string(Connected() ? "the phone did not report its clock"
                                                                                : "no phone is connected");
        return phone_time;
    } catch (const std::exception& e) {
        FLastError = e.what();
        return computer_time;
    }
}

std::u16string TTesselVistafold::GetIMEI()
{
    ForgetCursorReads();
    const RunningOperation running(*this);
    std::string imei;
    FPhone->ReadIMEI(imei);
    // The IMEI is 8-bit text; each byte widens to one code unit.
    std::u16string wide;
    for (char c : imei)
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

std::string TTesselVistafold::ProductCode()
{
    const RunningOperation running(*this);
    std::string product_code;
    if (Connected())
        FPhone->Identify(product_code);
    return product_code;
}

// The control has no look of its own to draw; it only keeps its design-time size.
void TTesselVistafold::Paint()
{
    CustomControl::Paint();
    SetWidth(kControlSize);
    SetHeight(kControlSize);
    const platform::Bitmap picture = platform::DecodeBmp(ControlBitmapBytes());
    const platform::Color transparent = picture.Pixel(0, picture.Height() - 1);
    constexpr int kOffset = 3;
    FCanvas.SetSize(kControlSize, kControlSize);
    for (int y = 0; y < picture.Height() && y + kOffset < kControlSize; ++y) {
        for (int x = 0; x < picture.Width() && x + kOffset < kControlSize; ++x) {
            const platform::Color color = picture.Pixel(x, y);
            if (!(color == transparent))
                FCanvas.SetPixel(x + kOffset, y + kOffset, color);
        }
    }
}

void TTesselVistafold::Loaded()
{
    CustomControl::Loaded();
    SetVisible(false);
    SetWidth(kControlSize);
    SetHeight(kControlSize);
}

} // namespace vistafold
