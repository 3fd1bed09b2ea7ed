#pragma once
#include "control/ListingScreen.h"
#include "platform/Bitmap.h"
#include "platform/CustomControl.h"
#include "platform/DateTime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistafold {

class TNokiaPhone;
class TNokiaAppLoader;
class TIrEnumerator;

// The gallery control: owns one phone session and its gallery add-on, keeps the object
// list of the folder read last with a cursor over it, and the current object. Every
// operation is synchronous and runs on the main thread; while one waits for the phone
// the message loop keeps running, so calls can nest (only Open refuses that).
class TTesselVistafold : public platform::CustomControl {
public:
    TTesselVistafold();
    ~TTesselVistafold() override;

    // Connection settings, used by the next Open.
    int ComNumber() const;
    void SetComNumber(int value);
    // The cable's port by name: a device path such as /dev/ttyUSB0, or a COM name such as
    // "COM3" (on Linux COM1 ... COM16 are the devices ComNumber's numbers open). When not
    // empty it decides which port Open opens, and ComNumber is not used.
    const std::u16string& PortName() const { return FPortName; }
    void SetPortName(std::u16string value) { FPortName = std::move(value); }
    // 0 cmDAU9P, 1 cmDLR3, 2 cmIR; any other value is ignored.
    int ConnectionMode() const;
    void SetConnectionMode(int value);
    void SetInLogName(std::string file_name);
    void SetOutLogName(std::string file_name);
    // Bytes per block of a download; 0 (the default) takes the link's own size. See
    // TNokiaAppLoader::SetBlockSize.
    void SetDownloadBlockSize(std::int32_t bytes);
    std::int32_t DownloadBlockSize() const;

    // True when a supported phone (model class 5 or a 3510i) is connected. Refused while
    // another operation runs, whose link it would have to close.
    bool Open();
    // Signs the phone off. During an operation it cancels that operation (see Cancel) and
    // signs off as soon as the operation has ended: closing the link under a running
    // operation would leave the file an upload began on the phone.
    void Close();
    // Reads the root folder; its children become the object list.
    bool GetGalleryParameters();
    // Reads the object as the current object; its children become the object list.
    // True only for a folder with children. An object the cursor has read in the current
    // walk (the folder reads since the last GetGalleryParameters, or since any other
    // operation) is not asked for again: that read serves, once. Whatever the phone
    // answers, the lists form a tree of at most ListingScreen::kMostObjects objects: a
    // host that walks them ends.
    bool GetObjectParameters(std::uint32_t code);
    // The cursor: read the first or next entry of the list as the current object. True
    // while an entry exists, even when reading it failed (see LastError); false when a
    // cancel came while it ran, so that a host's walk ends there.
    bool GetFirst();
    bool GetNext();
    bool DeleteObject(std::uint32_t code);
    // Fetches the whole file, then writes it to `path` (replacing the file there only
    // when every byte has been written).
    bool DownloadFile(std::uint32_t code, const std::u16string& path);
    // `length` bytes of a file from `offset`, for a reader that knows the file's size and
    // wants only a part of it (TNokiaAppLoader::FetchFileRange).
    bool ReadFileRange(std::uint32_t code, std::uint32_t offset, std::uint32_t length, std::string& data);
    // The new folder's code, or 0. The new folder becomes the current object.
    std::uint32_t CreateFolder(std::uint32_t parent_code, const std::u16string& name);
    // Stores the local file `path` as `name` in the folder. The new file becomes the
    // current object.
    bool UploadFile(std::uint32_t folder_code, const std::u16string& path, const std::u16string& name);
    std::uint32_t GetFreeMemory();  // 0 on failure
    // The phone's clock; 0 without a phone. Exceptions below give the computer's time.
    platform::DateTime GetPhoneTime();
    // Asks the phone now; empty without a phone. Does not catch exceptions.
    std::u16string GetIMEI();
    // 0 no phone, 1 connected and idle, 2 an operation is running: from the start of the
    // outermost operation to its end, whatever operations nest in it meanwhile.
    int GetState() const { return FState; }
    // Ends the running operation, and every operation nested in it, at its next block (the
    // next request of a transfer, a read or a folder's making): it fails with a LastError
    // that begins "cancelled", writes no file, and an upload cut short deletes what it
    // began on the phone; a folder read returns false. Does nothing while no operation
    // runs; the next operation runs as usual. A host that walks the gallery stops its own
    // loop.
    void Cancel();

    // The current object.
    const std::u16string& ObjectName() const { return FObjectName; }
    std::uint32_t ObjectSize() const { return FObjectSize; }
    std::uint32_t ObjectCode() const { return FObjectCode; }
    void SetObjectCode(std::uint32_t code) { FObjectCode = code; }
    platform::DateTime ObjectDate() const { return FObjectDate; }
    bool IsDir() const { return FIsDir; }

    // Infrared discovery reports a connected phone; the socket reported last is kept and
    // an earlier one of the same discovery is closed.
    void IrDeviceFound(const std::string& device_name, int socket);

    // For tools that walk the gallery themselves: the children of the folder read last.
    const std::vector<std::uint32_t>& ObjectList() const { return FObjectList; }
    // What the phone listed in the folder read last that the object list leaves out, and
    // why (a loop, an object listed twice, too many objects); empty when nothing.
    const std::string& ObjectListNote() const { return FObjectListNote; }
    // Product code of the connected phone; empty without one.
    std::string ProductCode();
    // What is known of the connected phone without asking it, for a host to show as often
    // as it likes: its model ("6610"; another phone found on the line by the status poll
    // replaces it), and its battery and signal levels in percent (0 to 100) as it last
    // reported them. Open asks for the levels once; the session's status poll keeps them
    // current. Empty, or -1, without a phone or while the phone has not reported that
    // level: a 6610 and its kin report their signal only unasked, so the signal may stay
    // unknown for the whole connection.
    const std::string& Model() const;
    int BatteryLevel() const;
    int SignalLevel() const;
    // Why the last operation failed, in one line; empty after a success (and after
    // GetNext reached the end of the list). The tool prints it as it stands, and hosts
    // read it as LastErrorText, so that both give the same reason.
    const std::string& LastError() const { return FLastError; }
    // While a file goes to or comes from the phone: bytes done, bytes in all. The first
    // block's, then at most ten a second, and always the last, so that a host may redraw
    // on each without slowing the transfer.
    std::function<void(std::uint64_t done, std::uint64_t total)> OnProgress;

    // Draws the control's picture at (3, 3), its lower-left pixel's colour left out, on a
    // white 32 by 32 canvas that a host shows.
    void Paint() override;
    const platform::Bitmap& Canvas() const { return FCanvas; }
    void Loaded() override;

private:
    // Marks an operation as running for its lifetime (see GetState).
    class RunningOperation;
    // What a cursor read learnt of an entry, for the GetObjectParameters of the same walk.
    struct CursorRead {
        std::u16string name;
        std::uint32_t size = 0;
        platform::DateTime date = 0;
        std::vector<std::uint32_t> children;
    };

    bool Connected() const;
    // State 2 while an operation runs, else the session's connection state.
    void RefreshState();
    // The outermost operation has ended: a cancel and the progress reports' pace are
    // forgotten, a deferred Close runs.
    void OperationsEnded();
    // Disconnects the session; its exceptions are swallowed.
    void SignOff();
    bool ConnectCable(std::string& error);
    bool ConnectInfrared(std::string& error);
    bool IsSupportedPhone(std::string& error);
    // After a phone is connected: its model for Model, and its levels asked for once, so
    // that a host need not wait for the status poll to show them.
    void LearnConnectedPhone();
    // Runs `operation` as a running operation when a phone is connected; it returns
    // whether it succeeded. A failure is explained by the gallery's reason, else by
    // `failure`; an exception from below fails the operation with its message. Sets
    // LastError either way.
    bool RunPhoneOperation(const std::string& failure, const std::function<bool()>& operation);
    // Reads `code` as the current object, its children into `children`; on failure the
    // current object keeps its values and LastError says `failure` (or the phone's reason).
    bool ReadCurrentObject(std::uint32_t code, std::vector<std::uint32_t>& children, const std::string& failure);
    // After a read: whether a cancel has ended it (LastError then says so), even if the
    // read itself came back.
    bool EndedByCancel(bool succeeded);
    // Reads entry `index` of the list as the current object (GetFirst and GetNext) and
    // keeps what it learnt for the walk. False when the read failed.
    bool ReadListEntry(std::size_t index);
    // The current object, just read as entry `code` of the list, with its children.
    void KeepCursorRead(std::uint32_t code, std::vector<std::uint32_t> children);
    // The end of a walk: anything but a folder read, a new walk, a change of connection.
    void ForgetCursorReads();
    // Makes a kept read of `code` the current object and its children the list, once.
    bool TakeCursorRead(std::uint32_t code);
    // Reads `code` as the current object and its screened children as the object list.
    bool ReadObjectList(std::uint32_t code, const std::string& failure);
    // Makes `code` the current object after it was created; fills in what is known if
    // the phone does not answer the read.
    void TakeNewObject(std::uint32_t code, const std::u16string& name, std::uint32_t size);
    std::string GalleryError(const char* fallback) const;
    // Hands the gallery's progress on to OnProgress as often as that promises.
    void ReportProgress(std::uint64_t done, std::uint64_t total);

    std::unique_ptr<TIrEnumerator> FIrEnumerator;
    std::unique_ptr<TNokiaPhone> FPhone;
    std::unique_ptr<TNokiaAppLoader> FAppLoader;
    int FIrSocket = 0;
    bool FOpening = false;
    std::vector<std::uint32_t> FObjectList;
    std::string FObjectListNote;
    ListingScreen FListingScreen;
    std::size_t FObjectIndex = 0;
    std::u16string FObjectName;
    std::uint32_t FObjectSize = 0;
    std::uint32_t FObjectCode = 0;
    platform::DateTime FObjectDate = 0;
    bool FIsDir = false;
    int FState = 0;
    int FOperationsRunning = 0;
    bool FCancelRequested = false;
    bool FCloseWhenIdle = false;  // Close came during an operation
    std::map<std::uint32_t, CursorRead> FCursorReads;
    std::size_t FCursorReadCodes = 0;  // the codes kept in FCursorReads, children included
    std::string FLastError;
    std::u16string FPortName;
    // The connected phone's model, kept by Open; meaningful only while connected.
    std::string FModel;
    // When OnProgress was last called; empty before the running transfer's first report.
    std::optional<std::chrono::steady_clock::time_point> FLastProgressReport;
    platform::Bitmap FCanvas;
};

} // namespace vistafold
