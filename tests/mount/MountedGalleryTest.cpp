// The gallery as the mount sees it, through the control, against the emulated phone.
#include "tools/mount/MountedGallery.h"

#include "control/VistafoldComp.h"
#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "pictures/NokiaUtils.h"
#include "platform/TextEncoding.h"
#include "tests/TemporaryDirectory.h"
#include "tests/gallery/PatternBytes.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

namespace vistafold::mount {
namespace {

using emulator::EmulatorOptions;
using emulator::PhoneEmulator;
using vistafold::testing::Pattern;

// The emulator serves on this COM number and the control is pointed at what ServeAsCom returns.
constexpr int kPort = 5;
const std::u16string kReceived = u"/Received files";

class MountedGalleryTest : public ::testing::Test {
protected:
    // The order matters: phone, then control opened on it, then the gallery over the open control;
    // received messages are cleared last, so Requests counts only what the gallery asks
    // afterwards. Callers wrap it in ASSERT_NO_FATAL_FAILURE because its ASSERT only leaves this
    // helper.
    void Open(EmulatorOptions options = {})
    {
        phone_ = std::make_unique<PhoneEmulator>(std::move(options));
        control_.SetComNumber(phone_->ServeAsCom(kPort));
        ASSERT_TRUE(control_.Open()) << control_.LastError();
        // The clock reads now_, so a test moves the gallery's time by adding to now_.
        gallery_ = std::make_unique<MountedGallery>(control_, [this] { return now_; });
        phone_->ClearReceivedMessages();
    }

    // Gives 0 for a path the phone does not hold.
    std::uint32_t CodeOf(const std::u16string& path) const { return phone_->CodeOf(path).value_or(0); }

    // Failing with EXPECT lets the test go on; a missing name then yields a default-constructed
    // object.
    MountedObject Found(std::uint32_t folder, const std::string& name)
    {
        MountedObject object;
        EXPECT_EQ(gallery_->Lookup(folder, name, object), 0) << name;
        return object;
    }

    // Host names in the order the gallery lists them.
    std::vector<std::string> Names(std::uint32_t folder)
    {
        std::vector<ListedObject> entries;
        EXPECT_EQ(gallery_->Entries(folder, entries), 0);
        std::vector<std::string> names;
        for (const ListedObject& entry : entries)
            names.push_back(entry.host_name);
        return names;
    }

    // Gallery requests of one subtype that reached the phone.
    std::vector<std::string> Requests(std::uint8_t subtype) const
    {
        // Keeps gallery-type messages whose fourth payload byte equals the subtype; payloads of
        // three bytes or fewer are skipped.
        std::vector<std::string> payloads;
        for (const emulator::ReceivedMessage& m : phone_->ReceivedMessages())
            if (m.type == kGalleryMessageType && m.payload.size() > 3 &&
                static_cast<std::uint8_t>(m.payload[3]) == subtype)
                payloads.push_back(m.payload);
        return payloads;
    }

    // Sums the four-byte field at offset 14 of each subtype 0x0E request; the tests compare this
    // sum with the file's size.
    std::uint64_t BytesAskedFor() const
    {
        std::uint64_t bytes = 0;
        for (const std::string& request : Requests(0x0E))
            bytes += BytesToInt(request.substr(14, 4));
        return bytes;
    }

    // The counter gives each local file a new name within the temporary directory.
    std::string LocalFile(const std::string& contents)
    {
        const auto path = dir_.Path() / ("file" + std::to_string(++files_));
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    std::unique_ptr<PhoneEmulator> phone_;
    TTesselVistafold control_;
    MountClock::time_point now_ = MountClock::now();
    // Declared after control_, so it is destroyed first, while the control it was built on still
    // exists.
    std::unique_ptr<MountedGallery> gallery_;
    vistafold::testing::TemporaryDirectory dir_{"vistafold-mount-"};
    int files_ = 0;
};

TEST_F(MountedGalleryTest, ListsEveryObjectUnderANameThatLeadsBackToIt)
{
    EmulatorOptions options;
    // "a/b" is placed as a folder, the rest as files; the second "dup.txt" gets the repeat form.
    options.placed_objects = {{kReceived, u"a/b", true, ""},        {kReceived, u".", false, "dot"},
                              {kReceived, u"..", false, "dot dot"}, {kReceived, u"dup.txt", false, "first"},
                              {kReceived, u"dup.txt", false, "second"}};
    ASSERT_NO_FATAL_FAILURE(Open(options));
    const std::uint32_t folder = CodeOf(kReceived);
    const std::vector<std::string> names = Names(folder);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "a%2Fb");
    EXPECT_EQ(names[1], "%2E");
    EXPECT_EQ(names[2], "%2E%2E");
    EXPECT_EQ(names[3], "dup.txt");
    const MountedObject second_of_name = Found(folder, names[4]);
    // The repeat form carries the object's own code, found by looking up the listed name.
    EXPECT_EQ(names[4], "dup%~" + std::to_string(second_of_name.code) + ".txt");

    const struct {
        std::string name;
        std::string contents;
    } files[] = {{"%2E", "dot"}, {"%2E%2E", "dot dot"}, {"dup.txt", "first"}, {names[4], "second"}};
    for (const auto& file : files) {
        const MountedObject object = Found(folder, file.name);
        std::string data;
        // Asking for 100 bytes at offset 0 returns each small file whole.
        EXPECT_EQ(gallery_->Read(object.Version(), 0, 100, data), 0);
        EXPECT_EQ(data, file.contents) << file.name;
    }
    EXPECT_TRUE(Found(folder, "a%2Fb").folder);
    MountedObject none;
    // A raw slash is not a listed name, and a repeat form with a code that is not the object's
    // leads nowhere.
    EXPECT_EQ(gallery_->Lookup(folder, "a/b", none), ENOENT);
    EXPECT_EQ(gallery_->Lookup(folder, "dup%~1.txt", none), ENOENT);
}

TEST_F(MountedGalleryTest, ReadsEachByteFromThePhoneOnceHoweverTheFileIsReadInPieces)
{
    const std::string contents = Pattern(20000, 7);
    EmulatorOptions options;
    options.placed_objects = {{kReceived, u"pattern.bin", false, contents}};
    ASSERT_NO_FATAL_FAILURE(Open(options));
    const MountedObject file = Found(CodeOf(kReceived), "pattern.bin");
    ASSERT_EQ(file.size, contents.size());
    // Cleared after the lookup, so only the reads' requests are counted.
    phone_->ClearReceivedMessages();

    const struct {
        std::uint64_t offset;
        std::size_t size;
    } reads[] = {{0, 4096}, {4096, 4096}, {100, 50}, {8000, 10000}, {19990, 4096}, {25000, 10}, {3000, 17000}};
    for (const auto& read : reads) {
        std::string data;
        ASSERT_EQ(gallery_->Read(file.Version(), read.offset, read.size, data), 0);
        EXPECT_TRUE(data == contents.substr(std::min<std::size_t>(read.offset, contents.size()), read.size))
            << "at " << read.offset;
    }
    // The sum equals 20,000 only if bytes already fetched are served again without asking the
    // phone.
    EXPECT_EQ(BytesAskedFor(), contents.size());
    EXPECT_TRUE(Requests(0x14).empty()) << "no object read for the contents";
}

TEST_F(MountedGalleryTest, AChangeBehindTheMountsBackShowsOnceWhatWasReadIsNoLongerFresh)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::uint32_t graphics = CodeOf(u"/Graphics");
    const std::uint32_t logo = CodeOf(u"/Graphics/logo.bmp");
    const std::vector<std::string> before = Names(graphics);
    ASSERT_NE(std::find(before.begin(), before.end(), "logo.bmp"), before.end());

    // Another program at the phone: the control used directly.
    ASSERT_TRUE(control_.DeleteObject(logo));
    ASSERT_TRUE(control_.UploadFile(graphics, Utf8ToUtf16(LocalFile("new")), u"new.txt")) << control_.LastError();
    EXPECT_EQ(Names(graphics), before) << "what was read is kept while it is fresh";
    // Neither the listing nor the lookup sent any request while the earlier read was fresh.
    const std::size_t requests_while_fresh = phone_->ReceivedMessages().size();
    EXPECT_EQ(Found(graphics, "logo.bmp").code, logo);
    EXPECT_EQ(phone_->ReceivedMessages().size(), requests_while_fresh);

    // Advancing by exactly kFreshFor makes what was read stale, so the next listing asks the
    // phone.
    now_ += MountedGallery::kFreshFor;
    std::vector<std::string> after = Names(graphics);
    EXPECT_EQ(std::find(after.begin(), after.end(), "logo.bmp"), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "new.txt"), after.end());
    MountedObject gone;
    EXPECT_EQ(gallery_->Lookup(graphics, "logo.bmp", gone), ENOENT);
    // Looking up by code also finds the deleted object gone.
    EXPECT_EQ(gallery_->Object(logo, gone), ENOENT);
}

// A folder whose objects take longer to read than they stay fresh: a listing reads each
// of them once all the same.
TEST_F(MountedGalleryTest, AListingReadsEachObjectOnceHoweverLongItTakes)
{
    EmulatorOptions options;
    for (char16_t c = u'a'; c <= u'j'; ++c)
        options.placed_objects.push_back({kReceived, std::u16string(1, c), false, "x"});
    ASSERT_NO_FATAL_FAILURE(Open(options));
    // Every look at the clock finds it later by half the time an object stays fresh.
    gallery_ = std::make_unique<MountedGallery>(control_, [this] { return now_ += MountedGallery::kFreshFor / 2; });
    std::vector<ListedObject> entries;
    ASSERT_EQ(gallery_->Entries(CodeOf(kReceived), entries), 0);
    EXPECT_EQ(entries.size(), 10u);
    // Eleven: the folder plus its ten objects.
    EXPECT_EQ(Requests(0x14).size(), 11u) << "the folder and each of its objects once";
}

TEST_F(MountedGalleryTest, NamesForNewObjectsAreCheckedBeforeThePhoneIsAsked)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::uint32_t graphics = CodeOf(u"/Graphics");
    const struct {
        std::uint32_t folder;
        std::string name;
        int error;
    } cases[] = {
        {graphics, "LOGO.bmp", EEXIST},                 // the phone's names ignore letter case
        {graphics, std::string(100, 'x'), ENAMETOOLONG},
        {graphics, "%41", EINVAL},                      // not a name the mount lists
        {graphics, "logo%~65540.bmp", EINVAL},          // the form of a repeat
        {graphics, "%", EINVAL},                        // the empty name
        {CodeOf(u"/Graphics/logo.bmp"), "x", ENOTDIR},
    };
    for (const auto& c : cases) {
        std::u16string phone_name;
        // Each case must be refused with its error and no phone name produced.
        EXPECT_EQ(gallery_->NameForNewObject(c.folder, c.name, phone_name), c.error) << c.name;
    }
    std::u16string phone_name;
    // A form decodes to the phone's name: "a%2Fb" gives "a/b".
    EXPECT_EQ(gallery_->NameForNewObject(graphics, "a%2Fb", phone_name), 0);
    EXPECT_TRUE(phone_name == u"a/b");
    EXPECT_TRUE(Requests(0x04).empty() && Requests(0x02).empty()) << "nothing was created";
}

TEST_F(MountedGalleryTest, AFileTheMountUploadsEmptyStaysAFile)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::uint32_t folder = CodeOf(kReceived);
    MountedObject stored;
    // Stores an empty local file as size 0.
    ASSERT_EQ(gallery_->StoreFile(folder, u"empty.txt", LocalFile(""), 0, stored), 0);
    EXPECT_FALSE(stored.folder);
    // Forces a fresh read so the type comes from the phone and not from what StoreFile returned.
    now_ += MountedGallery::kFreshFor;
    EXPECT_FALSE(Found(folder, "empty.txt").folder) << "the phone shows it as it shows an empty folder";
    ASSERT_TRUE(phone_->FileContents(kReceived + u"/empty.txt"));
}

TEST_F(MountedGalleryTest, AFileWithoutRoomIsRefusedBeforeItIsSent)
{
    EmulatorOptions options;
    options.free_memory = 1000;
    ASSERT_NO_FATAL_FAILURE(Open(options));
    MountedObject stored;
    // 5000 bytes against 1000 free must be refused with ENOSPC.
    EXPECT_EQ(gallery_->StoreFile(CodeOf(kReceived), u"big.bin", LocalFile(Pattern(5000, 1)), 5000, stored), ENOSPC);
    EXPECT_TRUE(Requests(0x02).empty());
}

// The cases run in order: the refused ones first, then logo.bmp and the received folder are
// removed.
TEST_F(MountedGalleryTest, RemovesAFileOrAnEmptyFolderAsAskedOnly)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::uint32_t graphics = CodeOf(u"/Graphics");
    const struct {
        std::uint32_t folder;
        std::string name;
        bool folder_expected;
        int error;
    } cases[] = {
        {graphics, "logo.bmp", true, ENOTDIR},
        {RootFolderCode, "Graphics", false, EISDIR},
        {RootFolderCode, "Graphics", true, ENOTEMPTY},
        {graphics, "nothing.bmp", false, ENOENT},
        {graphics, "logo.bmp", false, 0},
        {RootFolderCode, "Received files", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gallery_->Remove(c.folder, c.name, c.folder_expected), c.error) << c.name;
    EXPECT_FALSE(phone_->CodeOf(u"/Graphics/logo.bmp"));
    EXPECT_FALSE(phone_->CodeOf(kReceived));
    // Two remove requests, one per success; the refused cases sent none.
    EXPECT_EQ(Requests(0x1E).size(), 2u);
}

} // namespace
} // namespace vistafold::mount
