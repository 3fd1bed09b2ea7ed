// The gallery add-on through the real cable link on a serial line, against the
// emulated phone.
#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "pictures/NokiaUtils.h"
#include "platform/MessageLoop.h"
#include "tools/emulator/PhoneEmulator.h"
#include "tests/gallery/PatternBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vistafold {
namespace {

namespace fs = std::filesystem;
using emulator::EmulatorOptions;
using emulator::PhoneEmulator;

using testing::Pattern;

// A frame from the phone on the cable, as the link hands it on.
std::string CableFrame(const std::string& payload, int frames_to_go, std::uint8_t sequence)
{
    // Builds the frame the link hands on: five header bytes, then a length byte counting the
    // payload plus the two trailing bytes (frames still to come, and sequence). A zero pad follows
    // if the total is odd, then two XOR checksums over the even- and odd-position bytes. A
    // 120-byte payload gives length 122 and 128 bytes before the checksums, so it needs no pad.
    std::string frame = std::string("\x1E\x10\x00\x6D\x00", 5) + static_cast<char>(payload.size() + 2) + payload;
    frame += static_cast<char>(frames_to_go);
    frame += static_cast<char>(sequence);
    if (frame.size() % 2 != 0)
        frame += '\0';
    char even = 0, odd = 0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        (i % 2 == 0 ? even : odd) ^= frame[i];
    return frame + even + odd;
}

// The same folder name, as the phone sees it in UTF-16 and as the host file system gets it in
// UTF-8. Both must spell the same characters.
const std::u16string kPictures = u"Bilder \u2713 \u03A3\u03C7\u03AD\u03B4\u03B9\u03B1";
const std::u8string kPicturesOnDisk = u8"Bilder \u2713 \u03A3\u03C7\u03AD\u03B4\u03B9\u03B1";
// Sizes around the 100-byte download block, plus an empty file and one that spans many blocks.
const std::size_t kFileSizes[] = {0, 1, 99, 100, 101, 250, 4000, 70000};

// Widens each char, which is only right for the ASCII names built here; for example, 250 gives
// f250.bin.
std::u16string FileName(std::size_t size)
{
    const std::string name = "f" + std::to_string(size) + ".bin";
    return std::u16string(name.begin(), name.end());
}

// Parameterized test names contain '/', which would make a nested path in the directory name
// below.
std::string SafeTestName()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// A gallery on the host: a folder with a non-ASCII name holding one file of each size,
// an empty folder for uploads.
class HostGallery {
public:
    HostGallery()
    {
        // The test name plus a random number keep concurrently running tests out of each other's
        // folders.
        root_ = fs::temp_directory_path() /
                ("vistafold-gallery-" + SafeTestName() + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / kPicturesOnDisk);
        fs::create_directories(root_ / "Uploads");
        for (std::size_t size : kFileSizes) {
            const std::u16string name = FileName(size);
            // Each file holds Pattern(size, size), and the download tests rebuild the expected
            // bytes with the same call.
            std::ofstream(root_ / kPicturesOnDisk / std::string(name.begin(), name.end()), std::ios::binary)
                << Pattern(size, static_cast<std::uint32_t>(size));
        }
    }
    ~HostGallery()
    {
        // The error_code overload keeps a failed cleanup from throwing out of a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would remove the same directory when either copy is destroyed.
    HostGallery(const HostGallery&) = delete;
    HostGallery& operator=(const HostGallery&) = delete;
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

// A GetFile request's offset and length, read from payload bytes 10 to 13 and 14 to 17.
struct Block {
    std::uint32_t offset;
    std::uint32_t length;
    bool operator==(const Block&) const = default;
};

class GalleryOnEmulatedPhone : public ::testing::Test {
protected:
    // Every test calls this first, because the other helpers use emulator_, which is null until
    // here. Clearing the received messages after the connection leaves Requests with only what the
    // test's own calls cause.
    void Connect(EmulatorOptions options = {})
    {
        options.gallery_dir = gallery_.Root().string();
        options.writable = true;
        emulator_ = std::make_unique<PhoneEmulator>(std::move(options));
        phone_.SetComNumber(emulator_->ServeAsCom(1));
        phone_.SetConnectionMode(TConnectionMode::cmDAU9P);
        loader_.SetConnection(&phone_);
        // Each progress report is stored, so tests can count one per block and check the last.
        loader_.OnProgress = [this](std::uint64_t done, std::uint64_t total) { progress_.push_back({done, total}); };
        ASSERT_TRUE(phone_.Connect());
        emulator_->ClearReceivedMessages();
    }

    // 0 stands for a path the emulator does not know, and tests assert against it.
    std::uint32_t CodeOf(const std::u16string& path) const
    {
        const std::optional<std::uint32_t> code = emulator_->CodeOf(path);
        return code.value_or(0);
    }

    // Gallery requests of one subtype that reached the phone, in order.
    std::vector<std::string> Requests(std::uint8_t subtype) const
    {
        std::vector<std::string> payloads;
        // Byte 3 of a gallery payload is its subtype. Payloads too short to have one are skipped.
        for (const emulator::ReceivedMessage& m : emulator_->ReceivedMessages())
            if (m.type == kGalleryMessageType && m.payload.size() > 3 &&
                static_cast<std::uint8_t>(m.payload[3]) == subtype)
                payloads.push_back(m.payload);
        return payloads;
    }

    std::vector<Block> FetchedBlocks() const
    {
        std::vector<Block> blocks;
        // 0x0E is the subtype that GetFileRequest writes.
        for (const std::string& p : Requests(0x0E))
            blocks.push_back({BytesToInt(p.substr(10, 4)), BytesToInt(p.substr(14, 4))});
        return blocks;
    }

    std::vector<std::size_t> StoredBlockLengths() const
    {
        std::vector<std::size_t> lengths;
        // 0x40 marks SetFile blocks. The length at bytes 10 to 13 is 0 for the closing block.
        for (const std::string& p : Requests(0x40))
            lengths.push_back(BytesToInt(p.substr(10, 4)));
        return lengths;
    }

    HostGallery gallery_;
    std::unique_ptr<PhoneEmulator> emulator_;
    TNokiaPhone phone_;
    TNokiaAppLoader loader_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(GalleryOnEmulatedPhone, ListsAFolderWithANonAsciiName)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::u16string name;
    std::vector<std::uint32_t> children;
    // Nonzero, so that the check below shows ReadObject writing the folder's size of 0.
    std::uint32_t size = 99;
    platform::DateTime date = 0;
    ASSERT_TRUE(loader_.ReadObject(RootFolderCode, name, children, size, date)) << loader_.LastError();
    EXPECT_EQ(size, 0u);
    const std::uint32_t pictures = CodeOf(u"/" + kPictures);
    ASSERT_NE(pictures, 0u);
    EXPECT_NE(std::find(children.begin(), children.end(), pictures), children.end());
    EXPECT_EQ(loader_.BlockSize(), 100) << "downloads over the cable go in 100-byte blocks";

    ASSERT_TRUE(loader_.ReadObject(pictures, name, children, size, date)) << loader_.LastError();
    EXPECT_EQ(name, kPictures);
    EXPECT_EQ(size, 0u);
    // The folder holds exactly one file per entry of kFileSizes, each one found by its emulator
    // code.
    ASSERT_EQ(children.size(), std::size(kFileSizes));
    for (std::size_t file_size : kFileSizes)
        EXPECT_NE(std::find(children.begin(), children.end(), CodeOf(u"/" + kPictures + u"/" + FileName(file_size))),
                  children.end());

    const std::uint32_t file = CodeOf(u"/" + kPictures + u"/" + FileName(250));
    ASSERT_TRUE(loader_.ReadObject(file, name, children, size, date)) << loader_.LastError();
    EXPECT_EQ(name, u"f250.bin");
    EXPECT_EQ(size, 250u);
    EXPECT_TRUE(children.empty());
    // The request that reached the phone is byte for byte what ReadObjectRequest builds.
    EXPECT_EQ(Requests(0x14).back(), ReadObjectRequest(file));
}

class GalleryDownload : public GalleryOnEmulatedPhone, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(GalleryDownload, FetchesEveryByteInHundredByteBlocks)
{
    const std::size_t size = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::uint32_t code = CodeOf(u"/" + kPictures + u"/" + FileName(size));
    ASSERT_NE(code, 0u);
    // A non-empty start shows that FetchFile replaces the string's contents rather than appending
    // to them.
    std::string data = "stale";
    ASSERT_TRUE(loader_.FetchFile(code, data)) << loader_.LastError();
    ASSERT_EQ(data.size(), size);
    EXPECT_TRUE(data == Pattern(size, static_cast<std::uint32_t>(size))) << "contents differ";

    std::vector<Block> expected;
    // For example, 250 bytes give {0,100}, {100,100} and {200,50}. There is one progress report
    // per block, and the last one is (size, size).
    for (std::uint32_t offset = 0; offset < size; offset += 100)
        expected.push_back({offset, static_cast<std::uint32_t>(std::min<std::size_t>(100, size - offset))});
    EXPECT_TRUE(FetchedBlocks() == expected);
    ASSERT_EQ(progress_.size(), expected.size());
    EXPECT_EQ(progress_.back(), std::make_pair(std::uint64_t{size}, std::uint64_t{size}));
}

// Size 0 is left out because an empty file is refused; see AnEmptyFileIsNotDownloaded.
INSTANTIATE_TEST_SUITE_P(Sizes, GalleryDownload, ::testing::Values(1, 99, 100, 101, 250, 70000));

// A part of a file, for a reader that knows the file's size: only the blocks of the
// part are asked for, and no object read goes first.
struct RangeCase {
    // Also names the test instance, through the name generator passed to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::size_t file_size;
    std::uint32_t offset;
    std::uint32_t length;
    std::int32_t block_size;  // 0: the cable's own
    // The GetFile requests expected, as offset and length.
    std::vector<Block> asked;
};

class GalleryRange : public GalleryOnEmulatedPhone, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(GalleryRange, AsksForTheBlocksOfThePartOnly)
{
    const RangeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Set before the fetch. A value of 0 keeps the cable's 100-byte blocks.
    loader_.SetBlockSize(c.block_size);
    const std::uint32_t code = CodeOf(u"/" + kPictures + u"/" + FileName(c.file_size));
    std::string data = "stale";
    ASSERT_TRUE(loader_.FetchFileRange(code, c.offset, c.length, data)) << loader_.LastError();
    EXPECT_TRUE(data == Pattern(c.file_size, static_cast<std::uint32_t>(c.file_size)).substr(c.offset, c.length))
        << "contents differ";
    EXPECT_TRUE(FetchedBlocks() == c.asked);
    EXPECT_TRUE(Requests(0x14).empty()) << "the object is not read first";
    // A part fetch reports no progress.
    EXPECT_TRUE(progress_.empty());
}

// AcrossBlocks reads 250 bytes from 999 in 100-byte blocks, ending with a 50-byte one.
// InLargeBlocks covers bytes 500 to 3000 in blocks of 1000. A zero length asks for nothing.
INSTANTIATE_TEST_SUITE_P(
    Parts, GalleryRange,
    ::testing::Values(RangeCase{"InsideOneFile", 250, 120, 100, 0, {{120, 100}}},
                      RangeCase{"AcrossBlocks", 70000, 999, 250, 0, {{999, 100}, {1099, 100}, {1199, 50}}},
                      RangeCase{"ToTheLastByte", 101, 1, 100, 0, {{1, 100}}},
                      RangeCase{"InLargeBlocks", 70000, 500, 2500, 1000, {{500, 1000}, {1500, 1000}, {2500, 500}}},
                      RangeCase{"Nothing", 250, 10, 0, 0, {}}),
    [](const ::testing::TestParamInfo<RangeCase>& case_info) { return std::string(case_info.param.name); });

TEST_F(GalleryOnEmulatedPhone, APartBeyondTheEndOfTheFileFails)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::uint32_t code = CodeOf(u"/" + kPictures + u"/" + FileName(250));
    std::string data = "kept";
    // 200 + 100 runs past the 250-byte file, so the 50 bytes the phone sent are reported and data
    // is left as it was. The second call starts at offset 300, already past the end.
    EXPECT_FALSE(loader_.FetchFileRange(code, 200, 100, data));
    EXPECT_EQ(data, "kept");
    EXPECT_NE(loader_.LastError().find("sent 50 of the 100 bytes asked for at byte 200"), std::string::npos) << loader_.LastError();
    EXPECT_FALSE(loader_.FetchFileRange(code, 300, 10, data));
    EXPECT_EQ(data, "kept");
}

TEST_F(GalleryOnEmulatedPhone, AnEmptyFileIsNotDownloaded)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::string data = "kept";
    // Size 0 is refused before any block is asked for. The error names a folder and an empty file
    // alike, since both read as size 0.
    EXPECT_FALSE(loader_.FetchFile(CodeOf(u"/" + kPictures + u"/" + FileName(0)), data));
    EXPECT_EQ(data, "kept");
    EXPECT_NE(loader_.LastError().find("folder or an empty file"), std::string::npos) << loader_.LastError();
    EXPECT_TRUE(FetchedBlocks().empty());
}

TEST_F(GalleryOnEmulatedPhone, DeletesFilesButNotAFolderThatHoldsSome)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::u16string path = u"/" + kPictures + u"/" + FileName(99);
    const std::uint32_t code = CodeOf(path);
    // Deleting sends exactly one DeleteObject request, and the emulator drops the path.
    ASSERT_TRUE(loader_.RemoveObject(code)) << loader_.LastError();
    EXPECT_FALSE(emulator_->CodeOf(path));
    EXPECT_EQ(Requests(0x1E), std::vector<std::string>{DeleteObjectRequest(code)});

    // Repeating the delete on the removed code is refused, with the phone's code 0 in the message.
    // Deleting the folder that still holds files is refused too, and the folder stays.
    EXPECT_FALSE(loader_.RemoveObject(code));
    EXPECT_NE(loader_.LastError().find("refused to delete the file or folder (code 0)"), std::string::npos)
        << loader_.LastError();
    EXPECT_FALSE(loader_.RemoveObject(CodeOf(u"/" + kPictures)));
    EXPECT_TRUE(emulator_->CodeOf(u"/" + kPictures));

    std::u16string name;
    std::vector<std::uint32_t> children;
    std::uint32_t size = 0;
    platform::DateTime date = 0;
    // The deleted code can no longer be read either.
    EXPECT_FALSE(loader_.ReadObject(code, name, children, size, date));
    EXPECT_NE(loader_.LastError().find("refused to read the folder or file (code 0)"), std::string::npos)
        << loader_.LastError();
}

TEST_F(GalleryOnEmulatedPhone, ReadsTheFreeMemory)
{
    EmulatorOptions options;
    // The emulator reports this value, and ReadFreeMemory must return it unchanged after a single
    // FreeMemory request.
    options.free_memory = 0xABCDEF;
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    EXPECT_EQ(loader_.ReadFreeMemory(), 0xABCDEFu);
    EXPECT_EQ(Requests(0x22), std::vector<std::string>{FreeMemoryRequest()});
}

TEST_F(GalleryOnEmulatedPhone, CreatesAFolderOnceForAName)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::u16string name = u"Neu \u2713";
    // Bytes 8 and 9 of the 246-byte CreateFolder request hold the parent's id, 00 02 for the root.
    const std::uint32_t code = loader_.CreateFolder(RootFolderCode, name);
    ASSERT_NE(code, 0u) << loader_.LastError();
    EXPECT_EQ(CodeOf(u"/" + name), code);
    const std::vector<std::string> sent = Requests(0x04);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 246u);
    EXPECT_EQ(sent[0].substr(8, 2), std::string("\x00\x02", 2)) << "the root's id";

    std::u16string read_name;
    std::vector<std::uint32_t> children;
    std::uint32_t size = 1;
    platform::DateTime date = 0;
    ASSERT_TRUE(loader_.ReadObject(code, read_name, children, size, date)) << loader_.LastError();
    EXPECT_EQ(read_name, name);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(children.empty());

    // "NEU" differs only in case, and names are compared without regard to case, so the loader
    // refuses without sending a second request.
    EXPECT_EQ(loader_.CreateFolder(RootFolderCode, u"NEU \u2713"), 0u);
    EXPECT_NE(loader_.LastError().find("already taken"), std::string::npos) << loader_.LastError();
    EXPECT_EQ(Requests(0x04).size(), 1u) << "a taken name is not asked for";
}

class GalleryUpload : public GalleryOnEmulatedPhone, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(GalleryUpload, StoresFilesThatDownloadIdentical)
{
    const std::size_t size = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The second argument differs from the host files', so the uploaded bytes are the upload's
    // own.
    const std::string data = Pattern(size, 7 + static_cast<std::uint32_t>(size));
    const std::u16string name = u"up" + FileName(size);
    const std::uint32_t code = loader_.UploadFile(CodeOf(u"/Uploads"), data, name);
    ASSERT_NE(code, 0u) << loader_.LastError();
    EXPECT_EQ(CodeOf(u"/Uploads/" + name), code);
    const std::optional<std::string> stored = emulator_->FileContents(u"/Uploads/" + name);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == data) << "the phone holds other bytes";

    const std::vector<std::string> created = Requests(0x02);
    ASSERT_EQ(created.size(), 1u);
    // The size sits at record offset 208, after the request's 14-byte header.
    EXPECT_EQ(BytesToInt(std::string_view(created[0]).substr(14 + 208, 4)), size);
    std::vector<std::size_t> expected_blocks;
    // Uploads go in 1000-byte blocks followed by one empty closing block: 1001 bytes give 1000, 1
    // and 0, and an empty file gives only 0. Progress is reported once per non-empty block.
    for (std::size_t offset = 0; offset < size; offset += 1000)
        expected_blocks.push_back(std::min<std::size_t>(1000, size - offset));
    expected_blocks.push_back(0);
    EXPECT_EQ(StoredBlockLengths(), expected_blocks);
    EXPECT_EQ(progress_.size(), expected_blocks.size() - 1);

    std::string fetched;
    if (size == 0) {
        EXPECT_FALSE(loader_.FetchFile(code, fetched)) << "size 0 reads as a folder";
    } else {
        ASSERT_TRUE(loader_.FetchFile(code, fetched)) << loader_.LastError();
        EXPECT_TRUE(fetched == data) << "the download differs from the upload";
    }
}

// Sizes around the 1000-byte upload block.
INSTANTIATE_TEST_SUITE_P(Sizes, GalleryUpload, ::testing::Values(0, 1, 999, 1000, 1001, 70000));

TEST_F(GalleryOnEmulatedPhone, RefusesUploadsThePhoneCannotTake)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    struct Refusal {
        std::uint32_t folder;
        std::u16string name;
        const char* error;
    };
    const std::u16string pictures = u"/" + kPictures;
    // In order: a name that differs from F250.BIN only in case, a file's code given as the folder,
    // a 100-unit name, and a code the phone refuses to read.
    const Refusal cases[] = {
        {CodeOf(pictures), u"F250.BIN", "already taken"},
        {CodeOf(pictures + u"/" + FileName(101)), u"new.bin", "not a folder"},
        {CodeOf(u"/Uploads"), std::u16string(100, u'x'), "at most 99"},
        {0x0001FFF0, u"new.bin", "cannot read the target folder: the phone refused to read the folder or file"},
    };
    for (const Refusal& r : cases) {
        EXPECT_EQ(loader_.UploadFile(r.folder, "data", r.name), 0u);
        EXPECT_NE(loader_.LastError().find(r.error), std::string::npos) << loader_.LastError();
    }
    // Every refusal comes before the file is created, so neither CreateFile nor any block went
    // out.
    EXPECT_TRUE(Requests(0x02).empty()) << "no file was created";
    EXPECT_TRUE(Requests(0x40).empty());
}

// A block the phone never answers fails the upload after the session's attempts, and
// the file it had begun is deleted again.
TEST_F(GalleryOnEmulatedPhone, AnUnansweredBlockLeavesNoFileBehind)
{
    EmulatorOptions options;
    const std::string data = Pattern(2500, 3);
    // substr(10) drops the subtype and the file id, leaving the block's length and bytes 1000 to
    // 1999. The match therefore works whatever id the phone assigns.
    const std::string second_block = SetFileRequest(0, std::string_view(data).substr(1000, 1000)).substr(10);
    options.ignore_request = [second_block](std::uint8_t type, const std::string& payload) {
        // The second data block and every repetition of it, whatever the file's id.
        return type == kGalleryMessageType && payload.size() > 10 && payload.substr(10) == second_block;
    };
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    // 2500 bytes go out as blocks of 1000, 1000 and 500. The second block is never answered, so
    // storing byte 1000 fails and the file already begun is deleted.
    EXPECT_EQ(loader_.UploadFile(CodeOf(u"/Uploads"), data, u"lost.bin"), 0u);
    EXPECT_EQ(loader_.LastError(),
              "storing byte 1000 failed (the phone did not answer when asked to store a block of the file): deleted");
    EXPECT_FALSE(emulator_->CodeOf(u"/Uploads/lost.bin"));
    EXPECT_EQ(phone_.ConnectionState(), 1) << "the phone answered its re-identification";
    // The file is also gone from the emulator's gallery directory on the host.
    EXPECT_FALSE(fs::exists(gallery_.Root() / "Uploads" / "lost.bin"));
}

// A phone that stores fewer bytes than it was sent cannot be made from a sound one: here
// the phone's answer to the read-back is replaced by one that reports the file 123 bytes
// short. Everything else, the deletion included, is the emulated phone's.
TEST_F(GalleryOnEmulatedPhone, AnUploadThatComesOutShortIsDeleted)
{
    const std::string data = Pattern(1500, 5);
    platform::MessageLoop& main_loop = platform::MessageLoop::Main();
    // Shared and atomic, so that the copy of the lambda the emulator holds updates the same flag.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    EmulatorOptions options;
    options.ignore_request = [this, closed, &main_loop](std::uint8_t type, const std::string& payload) {
        if (type != kGalleryMessageType || payload.size() < 4)
            return false;
        // A 14-byte SetFile payload carries no data, so it is the closing block.
        if (payload[3] == 0x40 && payload.size() == 14)  // the closing block
            closed->store(true);
        // Only the first ReadObject after the closing block is replaced. exchange clears the flag,
        // so later reads go to the phone.
        if (payload[3] != 0x14 || !closed->exchange(false))
            return false;
        // The reply lacks the frame's six header bytes, so the size that the parser reads at 224
        // goes at 218. It reports 1500 - 123 = 1377 bytes.
        std::string reply = std::string("\x00\x01\x00\x15\x01", 5) + std::string(217, '\0');
        reply.replace(224 - 6, 4, IntToBytes(1500 - 123));
        main_loop.Post([this, reply] {
            phone_.DispatchReply(kGalleryMessageType, CableFrame(reply.substr(0, 120), 2, 0x45));
            phone_.DispatchReply(kGalleryMessageType, CableFrame(reply.substr(120), 1, 0x06));
        });
        // Returning true makes the emulator ignore the real request. The replacement reply is
        // posted to the main loop as two frames, with payloads of 120 and 102 bytes.
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    EXPECT_EQ(loader_.UploadFile(CodeOf(u"/Uploads"), data, u"short.bin"), 0u);
    EXPECT_EQ(loader_.LastError(), "the file came out 123 bytes short: deleted");
    EXPECT_FALSE(emulator_->CodeOf(u"/Uploads/short.bin"));
    // The short file is removed with a single DeleteObject request.
    EXPECT_EQ(Requests(0x1E).size(), 1u);
}

// On a line that loses and damages frames every operation either gives exact data or
// fails; a damaged reply is never taken for a good one.
TEST_F(GalleryOnEmulatedPhone, AFaultyLineGivesExactDataOrFailure)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Faults start once the phone is connected. A phone that gives a frame up after
    // one resend makes some requests time out and go again.
    emulator_->Configure([](EmulatorOptions& o) {
        // A fixed seed makes the faults repeat from run to run.
        o.seed = 20240229;
        o.drop_frame_rate = 0.1;
        o.corrupt_byte_rate = 0.002;
        o.junk_rate = 0.05;
        o.lose_ack_rate = 0.1;
        o.resend_after_ms = 300;
        o.max_resends = 1;
    });

    // Counts the operations that got through. Each success must give exact data, and each failure
    // must leave an error.
    int succeeded = 0;
    for (std::size_t size : {std::size_t{250}, std::size_t{4000}}) {
        std::string data;
        if (loader_.FetchFile(CodeOf(u"/" + kPictures + u"/" + FileName(size)), data)) {
            ++succeeded;
            EXPECT_TRUE(data == Pattern(size, static_cast<std::uint32_t>(size))) << "damaged download of " << size;
        } else {
            EXPECT_FALSE(loader_.LastError().empty());
        }
    }

    std::u16string name;
    std::vector<std::uint32_t> children;
    std::uint32_t size = 0;
    platform::DateTime date = 0;
    if (loader_.ReadObject(CodeOf(u"/" + kPictures), name, children, size, date)) {
        ++succeeded;
        EXPECT_EQ(name, kPictures);
        EXPECT_EQ(children.size(), std::size(kFileSizes));
    }

    const std::string upload = Pattern(3000, 11);
    if (loader_.UploadFile(CodeOf(u"/Uploads"), upload, u"faulty.bin") != 0) {
        ++succeeded;
        EXPECT_TRUE(emulator_->FileContents(u"/Uploads/faulty.bin") == upload) << "damaged upload";
    } else if (loader_.LastError().find("deleting it failed too") == std::string::npos) {
        EXPECT_FALSE(emulator_->CodeOf(u"/Uploads/faulty.bin")) << loader_.LastError();
    }
    EXPECT_GT(emulator_->Stats().resends, 0u) << "the faults did not happen";
    EXPECT_GT(succeeded, 0) << "modest faults should let some operation through";
}

} // namespace
} // namespace vistafold
