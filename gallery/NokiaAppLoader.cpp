#include "gallery/NokiaAppLoader.h"

#include "gallery/GalleryMessages.h"

#include <algorithm>

namespace vistafold {
namespace {

constexpr int kReadWaitSeconds = 2;
// Flash writes are slow: creating an object and storing a block take longer to answer.
constexpr int kWriteWaitSeconds = 4;
constexpr int kCableBlockSize = 100;

std::uint8_t ByteAt(std::string_view bytes, std::size_t offset)
{
    return static_cast<std::uint8_t>(bytes[offset]);
}

// The operation a reply answers, from its message type and subtype; nullptr for
// replies this add-on does not know.
const char* OperationOfReply(std::uint8_t msg_type, std::uint8_t subtype)
{
    switch (msg_type) {
    case 0x6D:
        switch (subtype) {
        case 0x03: return "CREATE_FILE";
        case 0x05: return "CREATE_FOLDER";
        case 0x0F: return "GET_FILE";
        case 0x15: return "READ_FLD";
        case 0x1F: return "DEL_FILE";
        case 0x23: return "GET_MEM";
        case 0x41: return "SET_FILE";
        default: return nullptr;
        }
    case 0xD9:
        switch (subtype) {
        case 0x20: return "APP_INIT4";
        case 0x60: return "APP_INIT23";
        case 0x61: return "APP_INIT2";
        case 0x64: return "APP_INIT3";
        default: return nullptr;
        }
    case 0xDB: return subtype == 0x06 ? "APP_INIT1" : subtype == 0x08 ? "APP_FINISH" : nullptr;
    case 0x43: return subtype == 0x08 ? "SET_WALL" : nullptr;
    case 0x7A: return subtype == 0x05 ? "SET_ST" : nullptr;
    default: return nullptr;
    }
}

void ReportProgress(const std::function<void(std::uint64_t, std::uint64_t)>& on_progress, std::uint64_t done,
                    std::uint64_t total)
{
    if (on_progress)
        on_progress(done, total);
}

} // namespace

TNokiaAppLoader::TNokiaAppLoader(TTesselVistafold* owner) : FOwner(owner)
{
    FMessageTypes = std::string("\xDB\xD9\x6D\x43\x7A", 5);
}

// From the open link, not the session's setting: a host may change that while connected.
bool TNokiaAppLoader::OnInfrared() const
{
    const TNokiaPhone* phone = Connection();
    if (!phone)
        return false;
    const TConnectionSender* link = phone->Sender();
    return (link ? link->Mode() : phone->ConnectionMode()) == TConnectionMode::cmIR;
}

// Cable replies of more than one frame count their frames down to 1; each frame's
// sequence byte has the bit 0x40 only in the first frame of a message. A reply is
// filed only when every frame of it has arrived in order, so that a reply with a hole,
// or the tail of one whose start was lost, is never taken for a whole one.
void TNokiaAppLoader::HandleReply(std::uint8_t msg_type, const std::string& frame, platform::NameValueList& statuses,
                                  platform::NameValueList& replies)
{
    const bool infrared = OnInfrared() || (!Connection() && !frame.empty() && ByteAt(frame, 0) == 0x14);
    std::string_view body = frame;  // header and payload, without the link bytes
    bool first_frame = true;
    if (infrared) {
        FFramesToGo = 0;
    } else {
        if (frame.size() < 6)
            return;
        const std::size_t block_length = ByteAt(frame, 5);
        if (block_length < 2 || frame.size() < block_length + 6)
            return;
        FFramesToGo = ByteAt(frame, block_length + 4);
        first_frame = (ByteAt(frame, block_length + 5) & 0x40) != 0;
        body = body.substr(0, block_length + 4);
    }

    if (FCollecting && msg_type == FCollectingType) {
        if (!first_frame) {
            ContinueCollecting(body, statuses, replies);
            return;
        }
        if (FReplyData == body)
            return;  // the first frame again
        // A new message before the last one ended: the phone gave the old one up, and
        // this is most likely its answer to the request sent again after a timeout.
        // Nothing of the old one is filed; its caller, if still waiting, times out.
        ForgetCollectedReply();
    }
    if (!first_frame)
        return;  // the rest of a message whose beginning did not arrive
    if ((msg_type == 0x6D || msg_type == 0xD9) && FFramesToGo > 1) {
        FCollecting = true;
        FCollectingType = msg_type;
        const char* op_name = body.size() > 9 ? OperationOfReply(msg_type, ByteAt(body, 9)) : nullptr;
        FReplyOperation = op_name ? op_name : "";
        FReplyData = body;
        FPrevFramesToGo = FFramesToGo;
        return;
    }
    FileReply(msg_type, std::string(body), statuses, replies);
}

void TNokiaAppLoader::ContinueCollecting(std::string_view frame_body, platform::NameValueList& statuses,
                                         platform::NameValueList& replies)
{
    if (FFramesToGo == FPrevFramesToGo)
        return;  // the same frame again
    if (FFramesToGo != FPrevFramesToGo - 1) {
        FailOperation(FReplyOperation, "the reply to " + FReplyOperation + " lost a frame", statuses, replies);
        ForgetCollectedReply();
        return;
    }
    FPrevFramesToGo = FFramesToGo;
    if (frame_body.size() > 6)
        FReplyData.append(frame_body.substr(6));
    if (FFramesToGo != 1)
        return;
    const std::string reply = std::move(FReplyData);
    const std::uint8_t msg_type = FCollectingType;
    ForgetCollectedReply();
    FileReply(msg_type, reply, statuses, replies);
}

void TNokiaAppLoader::ForgetCollectedReply()
{
    FCollecting = false;
    FCollectingType = 0;
    FReplyData.clear();
    FReplyOperation.clear();
    FPrevFramesToGo = 0;
}

void TNokiaAppLoader::FileReply(std::uint8_t msg_type, const std::string& reply, platform::NameValueList& statuses,
                                platform::NameValueList& replies)
{
    if (reply.size() < 10)
        return;
    const char* found = OperationOfReply(msg_type, ByteAt(reply, 9));
    if (!found)
        return;
    const std::string op_name = found;
    // Gallery replies carry their result at offset 10; "APP_INIT4" flags a refusal
    // with bit 0x40 of offset 11; the other replies have no result.
    const std::size_t result_at = msg_type == 0x6D ? 10 : op_name == "APP_INIT4" ? 11 : 0;
    if (result_at != 0) {
        if (reply.size() <= result_at) {
            FailOperation(op_name, "the reply to " + op_name + " is too short", statuses, replies);
            return;
        }
        const std::uint8_t result = ByteAt(reply, result_at);
        if (msg_type == 0x6D ? result != 1 : (result & 0x40) != 0) {
            FailOperation(op_name, "the phone refused " + op_name + " (result " + std::to_string(result) + ")",
                          statuses, replies);
            return;
        }
    }
    statuses.SetValue(op_name, "OK");
    replies.SetValue(op_name, reply);
}

void TNokiaAppLoader::FailOperation(const std::string& op_name, std::string reason, platform::NameValueList& statuses,
                                    platform::NameValueList& replies)
{
    if (op_name.empty())
        return;  // a reply of a kind nobody asks for
    statuses.SetValue(op_name, "FAILED");
    replies.SetValue(op_name, "");
    FFailedOperation = op_name;
    FFailureReason = std::move(reason);
}

bool TNokiaAppLoader::Fail(std::string reason)
{
    FLastError = std::move(reason);
    return false;
}

bool TNokiaAppLoader::Request(const std::string& op_name, const std::string& payload, int wait_seconds,
                              std::string& reply)
{
    TNokiaPhone* phone = Connection();
    if (!phone || phone->ConnectionState() == 0)
        return Fail("no phone connected");
    if (phone->Statuses().Value(op_name) == "BUSY")
        return Fail(op_name + " is already waiting for its reply");
    // With no request of ours outstanding, a half-collected reply belongs to a request
    // that was given up; it must not be completed by the frames of the next one.
    if (FRequestsInFlight == 0)
        ForgetCollectedReply();
    FFailedOperation.clear();
    FFailureReason.clear();
    struct InFlight {
        int& count;
        explicit InFlight(int& c) : count(c) { ++count; }
        ~InFlight() { --count; }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
    } in_flight(FRequestsInFlight);
    if (phone->SendAndWait(kGalleryMessageType, payload, op_name, wait_seconds, reply))
        return true;
    if (FFailedOperation == op_name)
        return Fail(FFailureReason);
    return Fail("no reply to " + op_name);
}

bool TNokiaAppLoader::ReadObject(std::uint32_t code, std::u16string& name, std::vector<std::uint32_t>& children,
                                 std::uint32_t& size, platform::DateTime& date)
{
    FLastError.clear();
    if (Connection() && !OnInfrared())
        FBlockSize = kCableBlockSize;
    std::string reply;
    if (!Request("READ_FLD", ReadObjectRequest(code), kReadWaitSeconds, reply))
        return false;
    std::optional<GalleryObjectInfo> info = ParseObjectReply(reply);
    if (!info)
        return Fail("the reply to READ_FLD is too short (" + std::to_string(reply.size()) + " bytes)");
    name = std::move(info->name);
    children = std::move(info->children);
    size = info->size;
    if (info->date)
        date = *info->date;
    return true;
}

bool TNokiaAppLoader::FetchFile(std::uint32_t code, std::string& data)
{
    std::u16string name;
    std::vector<std::uint32_t> children;
    std::uint32_t size = 0;
    platform::DateTime date = 0;
    if (!ReadObject(code, name, children, size, date))
        return false;
    if (size == 0)
        return Fail("the object is a folder or an empty file: nothing to download");
    data.clear();
    std::string file;
    const std::uint64_t block_size = static_cast<std::uint64_t>(std::max(FBlockSize, 1));
    for (std::uint64_t offset = 0; offset < size; offset += block_size) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, size - offset));
        std::string reply;
        if (!Request("GET_FILE", GetFileRequest(code, static_cast<std::uint32_t>(offset), length), kReadWaitSeconds,
                     reply))
            return false;
        const std::optional<std::string_view> block = FileBlockOfReply(reply);
        const std::size_t carried = block ? block->size() : 0;
        if (carried < length)
            return Fail("the reply to GET_FILE at byte " + std::to_string(offset) + " carries " +
                        std::to_string(carried) + " of " + std::to_string(length) + " bytes");
        file.append(block->substr(0, length));
        ReportProgress(OnProgress, file.size(), size);
    }
    data = std::move(file);
    return true;
}

bool TNokiaAppLoader::RemoveObject(std::uint32_t code)
{
    FLastError.clear();
    std::string reply;
    return Request("DEL_FILE", DeleteObjectRequest(code), kReadWaitSeconds, reply);
}

std::uint32_t TNokiaAppLoader::ReadFreeMemory()
{
    FLastError.clear();
    std::string reply;
    if (!Request("GET_MEM", FreeMemoryRequest(), kReadWaitSeconds, reply))
        return 0;
    const std::optional<std::uint32_t> free_memory = FreeMemoryOfReply(reply);
    if (!free_memory)
        return FailWithoutCode("the reply to GET_MEM is too short");
    return *free_memory;
}

std::uint32_t TNokiaAppLoader::CreateFolder(std::uint32_t parent_code, const std::u16string& name)
{
    FLastError.clear();
    if (std::optional<std::string> problem = GalleryNameProblem(name))
        return FailWithoutCode(*problem);
    const std::optional<std::uint16_t> parent_id = ObjectIdOf(parent_code);
    if (!parent_id)
        return FailWithoutCode("the parent " + std::to_string(parent_code) + " is not a gallery object code");
    const platform::DateTimeParts now = platform::DecodeDateTime(platform::NowLocal());
    std::string reply;
    if (!Request("CREATE_FOLDER", CreateFolderRequest(*parent_id, name, now), kWriteWaitSeconds, reply))
        return 0;
    const std::optional<std::uint16_t> id = NewObjectIdOfReply(reply);
    if (!id)
        return FailWithoutCode("the reply to CREATE_FOLDER is too short");
    if (*id == 0)
        return FailWithoutCode("the phone refused CREATE_FOLDER: the name is taken or there is no room");
    return CodeOfObjectId(*id);
}

std::uint32_t TNokiaAppLoader::FailWithoutCode(std::string reason)
{
    Fail(std::move(reason));
    return 0;
}

std::uint32_t TNokiaAppLoader::FailUpload(std::uint32_t file_code, std::string reason)
{
    // Never leave a file behind that holds less than was uploaded.
    if (RemoveObject(file_code))
        reason += ": deleted";
    else
        reason += "; deleting it failed too (" + FLastError + ")";
    return FailWithoutCode(std::move(reason));
}

std::uint32_t TNokiaAppLoader::UploadFile(std::uint32_t folder_code, const std::string& data,
                                          const std::u16string& name)
{
    FLastError.clear();
    if (std::optional<std::string> problem = GalleryNameProblem(name))
        return FailWithoutCode(*problem);
    if (data.size() > 0xFFFFFFFFu)
        return FailWithoutCode("the file is too large for the phone");
    const std::optional<std::uint16_t> folder_id = ObjectIdOf(folder_code);
    if (!folder_id)
        return FailWithoutCode("the folder " + std::to_string(folder_code) + " is not a gallery object code");

    std::u16string folder_name;
    std::vector<std::uint32_t> children;
    std::uint32_t folder_size = 0;
    platform::DateTime date = 0;
    if (!ReadObject(folder_code, folder_name, children, folder_size, date))
        return FailWithoutCode("cannot read the target folder: " + FLastError);
    if (folder_size != 0)
        return FailWithoutCode("the target is a file, not a folder");
    for (std::uint32_t child : children) {
        std::u16string child_name;
        std::vector<std::uint32_t> grandchildren;
        std::uint32_t child_size = 0;
        if (!ReadObject(child, child_name, grandchildren, child_size, date))
            return FailWithoutCode("cannot read the names in the target folder: " + FLastError);
        if (SameGalleryName(child_name, name))
            return FailWithoutCode("the name is already taken in this folder");
    }

    const auto size = static_cast<std::uint32_t>(data.size());
    const platform::DateTimeParts now = platform::DecodeDateTime(platform::NowLocal());
    std::string reply;
    if (!Request("CREATE_FILE", CreateFileRequest(*folder_id, name, size, now), kWriteWaitSeconds, reply))
        return 0;
    const std::optional<std::uint16_t> id = NewObjectIdOfReply(reply);
    if (!id)
        return FailWithoutCode("the reply to CREATE_FILE is too short");
    if (*id == 0)
        return FailWithoutCode("the phone refused CREATE_FILE: the name is taken or there is no room");
    const std::uint32_t code = CodeOfObjectId(*id);

    // The blocks, then an empty block that closes the file.
    std::size_t offset = 0;
    do {
        const std::string_view block = std::string_view(data).substr(offset, kUploadBlockSize);
        if (!Request("SET_FILE", SetFileRequest(*id, block), kWriteWaitSeconds, reply))
            return FailUpload(code, "storing byte " + std::to_string(offset) + " failed (" + FLastError + ")");
        offset += block.size();
        if (block.empty())
            break;
        ReportProgress(OnProgress, offset, size);
    } while (true);

    std::u16string stored_name;
    std::vector<std::uint32_t> no_children;
    std::uint32_t stored_size = 0;
    if (!ReadObject(code, stored_name, no_children, stored_size, date))
        return FailUpload(code, "cannot read the new file back (" + FLastError + ")");
    if (stored_size != size) {
        const std::string difference = stored_size < size ? std::to_string(size - stored_size) + " bytes short"
                                                          : std::to_string(stored_size - size) + " bytes long";
        return FailUpload(code, "the file came out " + difference);
    }
    return code;
}

} // namespace vistafold
