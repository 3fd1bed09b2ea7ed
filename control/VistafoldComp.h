#pragma once
#include "control/ListingScreen.h"
#include "platform/Bitmap.h"
#include "platform/CustomControl.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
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
    // 0 cmDAU9P, 1 cmDLR3, 2 cmIR; any other value is ignored.
    int ConnectionMode() const;
    void SetConnectionMode(int value);
    void SetInLogName(std::string file_name);
    void SetOutLogName(std::string file_name);
    // Bytes per block of a download; 0 (the default) takes the link's own size. See
    // TNokiaAppLoader::SetBlockSize.
    void SetDownloadBlockSize(std::int32_t bytes);
    std::int32_t DownloadBlockSize() const;

    // True when a supported phone (model class 5 or a 3510i) is connected.
    bool Open();
    void Close();
    // Reads the root folder; its children become the object list.
    bool GetGalleryParameters();
    // Reads the object as the current object; its children become the object list.
    // True only for a folder with children. Whatever the phone answers, the lists form a
    // tree of at most ListingScreen::kMostObjects objects: a host that walks them ends.
    bool GetObjectParameters(std::uint32_t code);
    // The cursor: read the first or next entry of the list as the current object. True
    // while an entry exists, even when reading it failed (see LastError).
    bool GetFirst();
    bool GetNext();
    bool DeleteObject(std::uint32_t code);
    // Fetches the whole file, then writes it to `path` (replacing the file there only
    // when every byte has been written).
    bool DownloadFile(std::uint32_t code, const std::u16string& path);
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
    // 0 no phone, 1 connected and idle, 2 an operation is running.
    int GetState() const { return FState; }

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
    // Why the last operation failed, in one line; empty after a success (and after
    // GetNext reached the end of the list).
    const std::string& LastError() const { return FLastError; }
    // While a file goes to or comes from the phone: bytes done, bytes in all.
    std::function<void(std::uint64_t done, std::uint64_t total)> OnProgress;

    // Draws the control's picture at (3, 3), its lower-left pixel's colour left out, on a
    // white 32 by 32 canvas that a host shows.
    void Paint() override;
    const platform::Bitmap& Canvas() const { return FCanvas; }
    void Loaded() override;

private:
    bool Connected() const;
    void RefreshState();
    bool ConnectCable(std::string& error);
    bool ConnectInfrared(std::string& error);
    bool IsSupportedPhone(std::string& error);
    // How a phone operation leaves State: untouched, or 2 while it runs and the session's
    // connection state afterwards.
    enum class StateDuringOperation { Untouched, Busy };
    // Runs `operation` when a phone is connected; it returns whether it succeeded. A
    // failure is explained by the gallery's reason, else by `failure`; an exception from
    // below fails the operation with its message. Sets LastError either way.
    bool RunPhoneOperation(StateDuringOperation state, const std::string& failure,
                           const std::function<bool()>& operation);
    // Reads `code` as the current object, its children into `children`; on failure the
    // current object keeps its values and LastError says `failure` (or the phone's reason).
    bool ReadCurrentObject(std::uint32_t code, std::vector<std::uint32_t>& children, const std::string& failure);
    // Reads `code` as the current object and its screened children as the object list.
    bool ReadObjectList(std::uint32_t code, const std::string& failure);
    // Reads entry `index` of the list as the current object (GetFirst and GetNext).
    void ReadListEntry(std::size_t index);
    // Makes `code` the current object after it was created; fills in what is known if
    // the phone does not answer the read.
    void TakeNewObject(std::uint32_t code, const std::u16string& name, std::uint32_t size);
    std::string GalleryError(const char* fallback) const;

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
    std::string FLastError;
    platform::Bitmap FCanvas;
};

} // namespace vistafold
