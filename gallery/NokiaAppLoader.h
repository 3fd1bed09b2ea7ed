#pragma once
#include "platform/DateTime.h"
#include "session/NokiaPhone.h"

#include <cstdint>
#include <functional>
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

    void HandleReply(std::uint8_t msg_type, const std::string& frame, platform::NameValueList& statuses,
                     platform::NameValueList& replies) override;

    // One object: name, children (folders only), size (0 for a folder) and date. On
    // failure nothing is written; an invalid date leaves `date` as it was.
    bool ReadObject(std::uint32_t code, std::u16string& name, std::vector<std::uint32_t>& children,
                    std::uint32_t& size, platform::DateTime& date);
    // The whole file, block by block; false for a folder, an empty file or any failure.
    bool FetchFile(std::uint32_t code, std::string& data);
    bool RemoveObject(std::uint32_t code);
    // Free gallery memory in bytes; 0 on failure.
    std::uint32_t ReadFreeMemory();
    // A new folder in `parent_code`: its code, or 0 on failure.
    std::uint32_t CreateFolder(std::uint32_t parent_code, const std::u16string& name);
    // Stores `data` as a new file `name` in `folder_code` and reads it back: the new
    // file's code, or 0 on failure (a file that came out short is deleted again).
    std::uint32_t UploadFile(std::uint32_t folder_code, const std::string& data, const std::u16string& name);

    int BlockSize() const { return FBlockSize; }
    // After every block of a download or upload: bytes done, bytes in all.
    std::function<void(std::uint64_t done, std::uint64_t total)> OnProgress;
    // One line saying why the last failed operation failed.
    const std::string& LastError() const { return FLastError; }

private:
    // Runs one gallery request and says in LastError why it failed.
    bool Request(const std::string& op_name, const std::string& payload, int wait_seconds, std::string& reply);
    bool OnInfrared() const;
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
    std::int32_t FBlockSize = 512;
    std::string FLastError;
    std::uint8_t FCollectingType = 0;
    // The last operation that HandleReply failed and why, for LastError.
    std::string FFailedOperation;
    std::string FFailureReason;
    // Gallery requests waiting for their replies; nested requests come from calls
    // made while an outer one pumps messages.
    int FRequestsInFlight = 0;
};

} // namespace vistafold
