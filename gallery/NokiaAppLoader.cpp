#include "gallery/NokiaAppLoader.h"

#include "gallery/GalleryMessages.h"

#include <algorithm>
#include <string_view>

namespace vistafold {
namespace {

// Requests of a read whose reply lost a frame, as many as the session makes after
// timeouts; and attempts at one block of an upload that go unanswered.
constexpr int kAttempts = 3;
// The sequence byte of a cable frame has this bit in the first frame of a message.
constexpr std::uint8_t kFirstFrameBit = 0x40;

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

// What each request asks of the phone, in the words a user reads when it fails: after
// "when" (`asked`) and after "the phone refused" (`refused`).
struct RequestWords {
    std::string_view operation;
    const char* asked;
    const char* refused;
};

constexpr RequestWords kRequestWords[] = {
    {"READ_FLD", "asked to read the folder or file", "to read the folder or file"},
    {"GET_FILE", "asked for the file's contents", "to send the file's contents"},
    {"DEL_FILE", "asked to delete the file or folder", "to delete the file or folder"},
    {"GET_MEM", "asked for its free memory", "to tell its free memory"},
    {"CREATE_FOLDER", "asked to create the folder", "to create the folder"},
    {"CREATE_FILE", "asked to create the file", "to create the file"},
    {"SET_FILE", "asked to store a block of the file", "to store a block of the file"},
};
// The replies this add-on files but never asks for itself.
constexpr RequestWords kOtherRequest = {"", "sent a request", "a request"};

const RequestWords& WordsOf(std::string_view operation)
{
    for (const RequestWords& words : kRequestWords) {
        if (words.operation == operation)
            return words;
    }
    return kOtherRequest;
}

std::string NoAnswer(std::string_view operation)
{
    return std::string("the phone did not answer when ") + WordsOf(operation).asked;
}

std::string Refusal(std::string_view operation)
{
    return std::string("the phone refused ") + WordsOf(operation).refused;
}

std::string ShortAnswer(std::string_view operation)
{
    return std::string("the phone's answer was too short when it was ") + WordsOf(operation).asked;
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
        // The phone sends a frame again, unchanged, when our acknowledgement was lost.
        if (frame == FLastCableFrame)
            return;
        FLastCableFrame = frame;
        FFramesToGo = ByteAt(frame, block_length + 4);
        first_frame = (ByteAt(frame, block_length + 5) & kFirstFrameBit) != 0;
        body = body.substr(0, block_length + 4);
    }

    if (FCollecting && msg_type == FCollectingType) {
        if (!first_frame) {
            ContinueCollecting(body, statuses, replies);
            return;
        }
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
    if (FFramesToGo != FPrevFramesToGo - 1) {
        const std::string op_name = FReplyOperation;
        FailOperation(op_name, std::string("part of the phone's answer was lost when it was ") + WordsOf(op_name).asked,
                      statuses, replies);
        FFailureWasLostFrame = !op_name.empty();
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
            FailOperation(op_name, ShortAnswer(op_name), statuses, replies);
            return;
        }
        const std::uint8_t result = ByteAt(reply, result_at);
        if (msg_type == 0x6D ? result != 1 : (result & 0x40) != 0) {
            FailOperation(op_name, Refusal(op_name) + " (code " + std::to_string(result) + ")", statuses, replies);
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
    FFailureWasLostFrame = false;
}

bool TNokiaAppLoader::Fail(std::string reason)
{
    FLastError = std::move(reason);
    return false;
}

std::uint32_t TNokiaAppLoader::FailWithoutCode(std::string reason)
{
    Fail(std::move(reason));
    return 0;
}

// ---------------------------------------------------------------------------------
// Requests

TNokiaAppLoader::Outcome TNokiaAppLoader::Request(const std::string& op_name, const std::string& payload,
                                                  RequestKind kind, std::string& reply)
{
    TNokiaPhone* phone = Connection();
    if (!phone || phone->ConnectionState() == 0) {
        Fail("no phone connected");
        return Outcome::Unanswered;
    }
    const bool changes_phone = kind == RequestKind::Change;
    for (int attempt = 1;; ++attempt) {
        if (phone->Statuses().Value(op_name) == "BUSY") {
            Fail(std::string("an earlier request has not been answered yet (the phone was ") + WordsOf(op_name).asked +
                 ")");
            return Outcome::Unanswered;
        }
        // With no request of ours outstanding, a half-collected reply belongs to a
        // request that was given up; it must not be completed by the frames of the next.
        if (FRequestsInFlight == 0)
            ForgetCollectedReply();
        FFailedOperation.clear();
        FFailureReason.clear();
        FFailureWasLostFrame = false;
        ++FRequestsInFlight;
        const bool answered =
            phone->SendAndWait(kGalleryMessageType, payload, op_name,
                               changes_phone ? FChangeWaitSeconds : FReadWaitSeconds, reply,
                               changes_phone ? TRepeat::Never : TRepeat::AfterTimeoutPassingOverLateReplies);
        --FRequestsInFlight;
        if (answered)
            return Outcome::Answered;
        const bool ours = FFailedOperation == op_name;
        if (ours && !FFailureWasLostFrame) {
            Fail(FFailureReason);
            return Outcome::Refused;
        }
        // A read is safe to ask again when its reply came incomplete.
        if (ours && !changes_phone && attempt < kAttempts)
            continue;
        Fail(ours ? FFailureReason : NoAnswer(op_name));
        return Outcome::Unanswered;
    }
}

TNokiaAppLoader::Outcome TNokiaAppLoader::ReadInfo(std::uint32_t code, GalleryObjectInfo& info)
{
    std::string reply;
    const Outcome outcome = Request("READ_FLD", ReadObjectRequest(code), RequestKind::Read, reply);
    if (outcome != Outcome::Answered)
        return outcome;
    std::optional<GalleryObjectInfo> parsed = ParseObjectReply(reply);
    if (!parsed) {
        Fail(ShortAnswer("READ_FLD") + " (" + std::to_string(reply.size()) + " bytes)");
        return Outcome::Unanswered;
    }
    info = std::move(*parsed);
    return Outcome::Answered;
}

bool TNokiaAppLoader::ReadObject(std::uint32_t code, std::u16string& name, std::vector<std::uint32_t>& children,
                                 std::uint32_t& size, platform::DateTime& date)
{
    FLastError.clear();
    if (Cancelled())
        return Fail("cancelled");
    GalleryObjectInfo info;
    if (ReadInfo(code, info) != Outcome::Answered)
        return false;
    name = std::move(info.name);
    children = std::move(info.children);
    size = info.size;
    if (info.date)
        date = *info.date;
    return true;
}

void TNokiaAppLoader::SetReplyWaitSeconds(int reads, int changes)
{
    FReadWaitSeconds = std::max(reads, 1);
    FChangeWaitSeconds = std::max(changes, 1);
}

// ---------------------------------------------------------------------------------
// Downloads

void TNokiaAppLoader::SetBlockSize(std::int32_t bytes)
{
    FBlockSizeSetting = std::clamp(bytes, 0, kLargestBlockSize);
    FLargeBlocksRefusedOn.reset();
}

std::int32_t TNokiaAppLoader::LinkBlockSize() const
{
    return OnInfrared() ? kInfraredBlockSize : kCableBlockSize;
}

std::int32_t TNokiaAppLoader::BlockSize() const
{
    const TNokiaPhone* phone = Connection();
    const bool refused_here = phone && FLargeBlocksRefusedOn == phone->ConnectionNumber();
    return FBlockSizeSetting > 0 && !refused_here ? FBlockSizeSetting : LinkBlockSize();
}

bool TNokiaAppLoader::FetchFile(std::uint32_t code, std::string& data)
{
    FLastError.clear();
    if (Cancelled())
        return Fail("cancelled");
    GalleryObjectInfo info;
    if (ReadInfo(code, info) != Outcome::Answered)
        return false;
    if (info.size == 0)
        return Fail("the object is a folder or an empty file: nothing to download");
    if (info.size > kLargestGalleryFile)
        return Fail("the phone says the file holds " + std::to_string(info.size) +
                    " bytes, more than its gallery can hold (" + std::to_string(kLargestGalleryFile) + ")");
    std::string file;
    if (!FetchBlocks(code, 0, info.size, ProgressReport::EveryBlock, file))
        return false;
    data = std::move(file);
    return true;
}

bool TNokiaAppLoader::FetchFileRange(std::uint32_t code, std::uint32_t offset, std::uint32_t length, std::string& data)
{
    FLastError.clear();
    if (static_cast<std::uint64_t>(offset) + length > 0xFFFFFFFFu)
        return Fail("the range ends beyond the largest offset a request can name");
    std::string range;
    if (!FetchBlocks(code, offset, length, ProgressReport::None, range))
        return false;
    data = std::move(range);
    return true;
}

bool TNokiaAppLoader::FetchBlocks(std::uint32_t code, std::uint32_t first, std::uint32_t length,
                                  ProgressReport progress, std::string& data)
{
    const std::uint64_t end = static_cast<std::uint64_t>(first) + length;
    std::uint64_t block_size = static_cast<std::uint64_t>(std::max(BlockSize(), 1));
    for (std::uint64_t offset = first; offset < end;) {
        if (Cancelled())
            return Fail("cancelled at byte " + std::to_string(offset));
        const auto asked = static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, end - offset));
        std::string reply;
        const Outcome outcome = Request(
            "GET_FILE", GetFileRequest(code, static_cast<std::uint32_t>(offset), asked), RequestKind::Read, reply);
        // A reply without a block carries nothing, as an empty one does.
        const std::string_view block =
            outcome == Outcome::Answered ? FileBlockOfReply(reply).value_or(std::string_view{}) : std::string_view{};
        const std::size_t carried = block.size();
        // A phone that does not serve blocks this large (for the rest of the connection),
        // or a line that cannot carry their many frames (for the rest of this download):
        // the link's own size from here on, starting again at the same offset.
        if ((outcome != Outcome::Answered || carried < asked) &&
            block_size > static_cast<std::uint64_t>(LinkBlockSize()) && Connection()) {
            if (outcome != Outcome::Unanswered)
                FLargeBlocksRefusedOn = Connection()->ConnectionNumber();
            block_size = static_cast<std::uint64_t>(LinkBlockSize());
            continue;
        }
        if (outcome != Outcome::Answered)
            return false;
        if (carried < asked)
            return Fail("the phone sent " + std::to_string(carried) + " of the " + std::to_string(asked) +
                        " bytes asked for at byte " + std::to_string(offset));
        data.append(block.substr(0, asked));
        offset += asked;
        if (progress == ProgressReport::EveryBlock)
            ReportProgress(OnProgress, data.size(), length);
    }
    return true;
}

std::uint32_t TNokiaAppLoader::ReadFreeMemory()
{
    FLastError.clear();
    std::string reply;
    if (Request("GET_MEM", FreeMemoryRequest(), RequestKind::Read, reply) != Outcome::Answered)
        return 0;
    const std::optional<std::uint32_t> free_memory = FreeMemoryOfReply(reply);
    if (!free_memory)
        return FailWithoutCode(ShortAnswer("GET_MEM"));
    return *free_memory;
}

// ---------------------------------------------------------------------------------
// Changes. None of these requests is ever sent again blindly: when its reply does not
// come, the phone is asked what it did.

bool TNokiaAppLoader::RemoveObject(std::uint32_t code)
{
    FLastError.clear();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        std::string reply;
        const Outcome outcome = Request("DEL_FILE", DeleteObjectRequest(code), RequestKind::Change, reply);
        if (outcome != Outcome::Unanswered)
            return outcome == Outcome::Answered;
        GalleryObjectInfo info;
        const Outcome still_there = ReadInfo(code, info);
        if (still_there == Outcome::Refused) {
            FLastError.clear();
            return true;  // gone: only the reply was lost
        }
        if (still_there == Outcome::Unanswered)
            return Fail(NoAnswer("DEL_FILE") + ", and it cannot be read back to see whether it is gone");
    }
    return Fail(NoAnswer("DEL_FILE") + "; it is still there");
}

bool TNokiaAppLoader::ReadFolderForNewName(std::uint32_t folder_code, const std::u16string& name,
                                           std::vector<std::uint32_t>& children)
{
    if (Cancelled())
        return Fail("cancelled");
    GalleryObjectInfo folder;
    if (ReadInfo(folder_code, folder) != Outcome::Answered)
        return Fail("cannot read the target folder: " + FLastError);
    if (folder.size != 0)
        return Fail("the target is a file, not a folder");
    for (std::uint32_t child : folder.children) {
        if (Cancelled())
            return Fail("cancelled");
        GalleryObjectInfo info;
        if (ReadInfo(child, info) != Outcome::Answered)
            return Fail("cannot read the names in the target folder: " + FLastError);
        if (SameGalleryName(info.name, name))
            return Fail("the name is already taken in this folder");
    }
    children = std::move(folder.children);
    return true;
}

std::optional<std::uint32_t> TNokiaAppLoader::FindNewChild(std::uint32_t folder_code,
                                                           const std::vector<std::uint32_t>& earlier_children,
                                                           const std::u16string& name)
{
    GalleryObjectInfo folder;
    if (ReadInfo(folder_code, folder) != Outcome::Answered)
        return std::nullopt;
    for (std::uint32_t child : folder.children) {
        if (std::find(earlier_children.begin(), earlier_children.end(), child) != earlier_children.end())
            continue;
        GalleryObjectInfo info;
        if (ReadInfo(child, info) != Outcome::Answered)
            return std::nullopt;
        if (SameGalleryName(info.name, name))
            return child;  // the name was free before: this is what the request made
    }
    return 0u;
}

bool TNokiaAppLoader::ConfirmNewChild(std::uint32_t folder_code, const std::vector<std::uint32_t>& earlier_children,
                                      std::uint32_t code, const char* what)
{
    const std::string code_text = std::to_string(code);
    if (std::find(earlier_children.begin(), earlier_children.end(), code) != earlier_children.end() ||
        code == folder_code || code == RootFolderCode)
        return Fail(std::string("the phone reported the new ") + what + " under the code of an object that was "
                    "there before (" + code_text + ")");
    GalleryObjectInfo folder;
    if (ReadInfo(folder_code, folder) != Outcome::Answered)
        return Fail(std::string("cannot read the folder back to confirm the new ") + what + " (" + FLastError + ")");
    if (std::find(folder.children.begin(), folder.children.end(), code) == folder.children.end())
        return Fail(std::string("the phone reported the new ") + what + " under code " + code_text +
                    ", which its folder does not list");
    return true;
}

std::uint32_t TNokiaAppLoader::CreateFolder(std::uint32_t parent_code, const std::u16string& name)
{
    FLastError.clear();
    if (std::optional<std::string> problem = GalleryNameProblem(name))
        return FailWithoutCode(*problem);
    const std::optional<std::uint16_t> parent_id = ObjectIdOf(parent_code);
    if (!parent_id)
        return FailWithoutCode("the parent " + std::to_string(parent_code) + " is not a gallery object code");
    std::vector<std::uint32_t> children;
    if (!ReadFolderForNewName(parent_code, name, children))
        return 0;
    if (Cancelled())
        return FailWithoutCode("cancelled");

    const platform::DateTimeParts now = platform::DecodeDateTime(platform::NowLocal());
    std::string reply;
    switch (Request("CREATE_FOLDER", CreateFolderRequest(*parent_id, name, now), RequestKind::Change, reply)) {
    case Outcome::Refused: return 0;
    case Outcome::Answered: {
        const std::optional<std::uint16_t> id = NewObjectIdOfReply(reply);
        if (!id)
            return FailWithoutCode(ShortAnswer("CREATE_FOLDER"));
        if (*id == 0)
            return FailWithoutCode(Refusal("CREATE_FOLDER") + ": the name is taken or there is no room");
        if (!ConfirmNewChild(parent_code, children, CodeOfObjectId(*id), "folder"))
            return 0;
        return CodeOfObjectId(*id);
    }
    case Outcome::Unanswered: break;
    }

    // The request may or may not have reached the phone: the folder tells.
    const std::optional<std::uint32_t> found = FindNewChild(parent_code, children, name);
    if (!found)
        return FailWithoutCode(NoAnswer("CREATE_FOLDER") + ", and the folder it goes in cannot be read back to see "
                               "whether the phone made it (" + FLastError + ")");
    if (*found == 0)
        return FailWithoutCode(NoAnswer("CREATE_FOLDER") + "; the phone made no folder");
    FLastError.clear();
    return *found;  // made, only the reply was lost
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
    if (data.size() > kLargestGalleryFile)
        return FailWithoutCode("the file is too large for the phone (" + std::to_string(data.size()) +
                               " bytes; a gallery holds at most " + std::to_string(kLargestGalleryFile) + ")");
    const std::optional<std::uint16_t> folder_id = ObjectIdOf(folder_code);
    if (!folder_id)
        return FailWithoutCode("the folder " + std::to_string(folder_code) + " is not a gallery object code");
    std::vector<std::uint32_t> children;
    if (!ReadFolderForNewName(folder_code, name, children))
        return 0;

    const auto size = static_cast<std::uint32_t>(data.size());
    const platform::DateTimeParts now = platform::DecodeDateTime(platform::NowLocal());
    // An unanswered create is settled by reading the folder back: a file it made is
    // deleted again (its state is unknown), and then, the folder being as it was, the
    // create may go once more. The phone answers in order, so a late reply to the first
    // has come before the folder's, and cannot be taken for the second's.
    std::uint32_t code = 0;
    for (int attempt = 1; code == 0; ++attempt) {
        // Nothing of this upload is on the phone yet: an earlier attempt's file is gone.
        if (Cancelled())
            return FailWithoutCode("cancelled");
        std::string reply;
        switch (Request("CREATE_FILE", CreateFileRequest(*folder_id, name, size, now), RequestKind::Change, reply)) {
        case Outcome::Refused: return 0;
        case Outcome::Answered: {
            const std::optional<std::uint16_t> id = NewObjectIdOfReply(reply);
            if (!id)
                return FailWithoutCode(ShortAnswer("CREATE_FILE"));
            if (*id == 0)
                return FailWithoutCode(Refusal("CREATE_FILE") + ": the name is taken or there is no room");
            // The code is checked before anything is stored under it, for a failed upload
            // deletes what it stored: never an object that was there before.
            if (!ConfirmNewChild(folder_code, children, CodeOfObjectId(*id), "file"))
                return 0;
            code = CodeOfObjectId(*id);
            break;
        }
        case Outcome::Unanswered: {
            const std::optional<std::uint32_t> found = FindNewChild(folder_code, children, name);
            if (!found)
                return FailWithoutCode(NoAnswer("CREATE_FILE") + ", and the folder cannot be read back to see "
                                       "whether the phone made the file (" + FLastError + ")");
            if (*found != 0 && !RemoveObject(*found))
                return FailWithoutCode(NoAnswer("CREATE_FILE") + "; the phone made the file, and deleting it failed (" +
                                       FLastError + ")");
            if (attempt == kAttempts)
                return FailWithoutCode(NoAnswer("CREATE_FILE") + (*found != 0 ? "; the phone made the file: deleted"
                                                                               : "; the phone made no file"));
            break;
        }
        }
    }
    const std::uint16_t id = static_cast<std::uint16_t>(code & 0xFFFF);
    if (StoreBlocks(code, id, data) == 0)
        return 0;

    GalleryObjectInfo stored;
    if (ReadInfo(code, stored) != Outcome::Answered)
        return FailUpload(code, "cannot read the new file back (" + FLastError + ")");
    if (stored.size != size) {
        const std::string difference = stored.size < size ? std::to_string(size - stored.size) + " bytes short"
                                                          : std::to_string(stored.size - size) + " bytes long";
        return FailUpload(code, "the file came out " + difference);
    }
    return code;
}

// The blocks, then an empty block that closes the file. A block whose reply does not
// come is not sent again blindly, for the phone would store it twice: the size the phone
// holds tells where to go on from.
std::uint32_t TNokiaAppLoader::StoreBlocks(std::uint32_t code, std::uint16_t id, const std::string& data)
{
    const auto size = static_cast<std::uint32_t>(data.size());
    std::size_t offset = 0;
    int unanswered_in_a_row = 0;
    bool close_unanswered = false;
    for (;;) {
        if (Cancelled())
            return FailUpload(code, "cancelled at byte " + std::to_string(offset));
        const std::string_view block = std::string_view(data).substr(offset, kUploadBlockSize);
        std::string reply;
        const Outcome outcome = Request("SET_FILE", SetFileRequest(id, block), RequestKind::Change, reply);
        if (outcome == Outcome::Answered || (outcome == Outcome::Refused && block.empty() && close_unanswered)) {
            // A closing request refused after an unanswered one: the first closed the file.
            if (block.empty())
                return code;
            offset += block.size();
            unanswered_in_a_row = 0;
            ReportProgress(OnProgress, offset, size);
            continue;
        }
        if (outcome == Outcome::Refused || ++unanswered_in_a_row >= kAttempts)
            return FailUpload(code, "storing byte " + std::to_string(offset) + " failed (" + FLastError + ")");

        const std::string why = FLastError;
        GalleryObjectInfo stored;
        if (ReadInfo(code, stored) != Outcome::Answered)
            return FailUpload(code, "storing byte " + std::to_string(offset) + " failed (" + why +
                                        ", and the file cannot be read back: " + FLastError + ")");
        if (stored.size > size)
            return FailUpload(code, "the file came out " + std::to_string(stored.size - size) + " bytes long");
        if (block.empty()) {
            close_unanswered = true;
            if (stored.size != size)
                return FailUpload(code, "the file came out " + std::to_string(size - stored.size) + " bytes short");
            continue;
        }
        if (stored.size > offset) {
            unanswered_in_a_row = 0;  // the block was stored, only its reply was lost
            ReportProgress(OnProgress, stored.size, size);
        }
        offset = stored.size;
    }
}

} // namespace vistafold
