#pragma once
#include "gallery/GalleryMessages.h"
#include "platform/DateTime.h"
#include "session/NokiaPhone.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold {

class TTesselVistafold;

// The gallery's root folder.
constexpr std::uint32_t RootFolderCode = 0x00010002;

// The gallery add-on of the phone session: puts multi-frame gallery replies back
// together, files them under their operation names, and runs the gallery requests.
class TNokiaAppLoader : public TNokiaPhoneAddon {
public:
    explicit TNokiaAppLoader(TTesselVistafold* owner = nullptr);
    // The control that owns this add-on, or nullptr.
    TTesselVistafold* Owner() const { return FOwner; }

    void HandleReply(std::uint8_t msg_type, const std::string& frame, platform::NameValueList& statuses,
                     platform::NameValueList& replies) override;

    // One object: name, children (folders only), size (0 for a folder) and date. On
    // failure nothing is written; an invalid date leaves `date` as it was.
    bool ReadObject(std::uint32_t code, std::u16string& name, std::vector<std::uint32_t>& children,
                    std::uint32_t& size, platform::DateTime& date);
    // The whole file, block by block; false for a folder, an empty file or any failure.
    bool FetchFile(std::uint32_t code, std::string& data);
    // `length` bytes of a file from `offset`, in the blocks FetchFile asks for, without
    // reading the object first: for a caller that knows the file's size and wants only a
    // part of it. False, with `data` untouched, when a block fails or comes back short (as
    // one beyond the end of the file does). No progress is reported.
    bool FetchFileRange(std::uint32_t code, std::uint32_t offset, std::uint32_t length, std::string& data);
    bool RemoveObject(std::uint32_t code);
    // Free gallery memory in bytes; 0 on failure.
    std::uint32_t ReadFreeMemory();
    // A new folder in `parent_code`: its code, or 0 on failure.
    std::uint32_t CreateFolder(std::uint32_t parent_code, const std::u16string& name);
    // Stores `data` as a new file `name` in `folder_code` and reads it back: the new
    // file's code, or 0 on failure (a file that came out short is deleted again).
    std::uint32_t UploadFile(std::uint32_t folder_code, const std::string& data, const std::u16string& name);

    // The block size of downloads: bytes asked for per GET_FILE. 0, the default, takes
    // the link's own size (kCableBlockSize on the cable, kInfraredBlockSize on infrared).
    // A larger size is for phones that serve it (up to kLargestBlockSize); one that
    // answers a larger block with a failure or a short block is asked for the link's size
    // from then on, for the rest of the connection; a line that loses the reply to one
    // for good gets the link's size for the rest of that download.
    static constexpr std::int32_t kCableBlockSize = 100;
    static constexpr std::int32_t kInfraredBlockSize = 512;
    static constexpr std::int32_t kLargestBlockSize = 1000;
    void SetBlockSize(std::int32_t bytes);
    std::int32_t BlockSizeSetting() const { return FBlockSizeSetting; }
    // What the next download asks for per block.
    std::int32_t BlockSize() const;

    // How long a request waits for its reply: reads 2 s, changes 4 s (flash writes are
    // slow) unless set otherwise; at least 1 s. After a timeout a read goes again, a
    // change is settled by asking the phone.
    void SetReplyWaitSeconds(int reads, int changes);

    // After every block of a download or upload: bytes done, bytes in all.
    std::function<void(std::uint64_t done, std::uint64_t total)> OnProgress;
    // Asked before each block of a download or upload, before each object read and before
    // a folder is made: true ends the operation there as failed, with a LastError that
    // begins "cancelled". An upload that has begun its file on the phone deletes it first.
    std::function<bool()> CancelRequested;
    // One line saying why the last failed operation failed.
    const std::string& LastError() const { return FLastError; }

private:
    // How a request ended. Unanswered leaves open whether the phone acted on it.
    enum class Outcome : std::uint8_t { Answered, Refused, Unanswered };
    // Reads may go again when their reply is lost; changes go once (TRepeat::Never).
    enum class RequestKind : std::uint8_t { Read, Change };

    // Runs one gallery request and says in LastError why it failed.
    Outcome Request(const std::string& op_name, const std::string& payload, RequestKind kind, std::string& reply);
    Outcome ReadInfo(std::uint32_t code, GalleryObjectInfo& info);
    enum class ProgressReport : std::uint8_t { None, EveryBlock };
    // Appends [first, first + length) of the file to `data`, one GET_FILE per block.
    bool FetchBlocks(std::uint32_t code, std::uint32_t first, std::uint32_t length, ProgressReport progress,
                     std::string& data);
    bool OnInfrared() const;
    bool Cancelled() const { return CancelRequested && CancelRequested(); }
    std::int32_t LinkBlockSize() const;
    // The codes of a folder's children, none of them named `name`; false, with the
    // reason in LastError, when the name is taken or the folder cannot be read.
    bool ReadFolderForNewName(std::uint32_t folder_code, const std::u16string& name,
                              std::vector<std::uint32_t>& children);
    // After a create went unanswered: the object named `name` in the folder that was
    // not among `earlier_children` (0 when there is none), or nothing when the folder
    // cannot be read back.
    std::optional<std::uint32_t> FindNewChild(std::uint32_t folder_code, const std::vector<std::uint32_t>& earlier_children,
                                              const std::u16string& name);
    // After a create was answered with `code`: true when the folder lists it now and did
    // not before, so that it is the object the request made and not one that was there.
    // False, with the reason in LastError, otherwise.
    bool ConfirmNewChild(std::uint32_t folder_code, const std::vector<std::uint32_t>& earlier_children,
                         std::uint32_t code, const char* what);
    std::uint32_t StoreBlocks(std::uint32_t code, std::uint16_t id, const std::string& data);
    bool Fail(std::string reason);
    std::uint32_t FailWithoutCode(std::string reason);
    std::uint32_t FailUpload(std::uint32_t file_code, std::string reason);
    void FileReply(std::uint8_t msg_type, const std::string& reply, platform::NameValueList& statuses,
                   platform::NameValueList& replies);
    void FailOperation(const std::string& op_name, std::string reason, platform::NameValueList& statuses,
                       platform::NameValueList& replies);
    void ContinueCollecting(std::string_view frame_body, platform::NameValueList& statuses,
                            platform::NameValueList& replies);
    void ForgetCollectedReply();

    TTesselVistafold* FOwner;
    int FReadWaitSeconds = 2;
    int FChangeWaitSeconds = 4;
    std::int32_t FBlockSizeSetting = 0;
    // The connection on which the phone refused a block of FBlockSizeSetting bytes.
    std::optional<std::uint32_t> FLargeBlocksRefusedOn;
    std::string FLastError;
    std::uint8_t FCollectingType = 0;
    // The last cable frame, to know it when the phone sends it again.
    std::string FLastCableFrame;
    // The last operation that HandleReply failed and why, for LastError; whether the
    // failure was a lost frame rather than the phone's refusal.
    std::string FFailedOperation;
    std::string FFailureReason;
    bool FFailureWasLostFrame = false;
    // Gallery requests waiting for their replies; nested requests come from calls
    // made while an outer one pumps messages.
    int FRequestsInFlight = 0;
};

} // namespace vistafold
