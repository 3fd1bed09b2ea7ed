/*
 * Decides which lie, if any, a hostile emulated phone tells in answer to one gallery request, and
 * rewrites the true reply to tell it. Apply reads the request and its single true reply into a
 * ReplyShape, keeps the requested lies that Fits allows for that shape, rolls the seeded generator
 * against the rate, picks one lie and lets Tell change the payload in place or add an unasked
 * message ahead of it. The huge-folder lie hands out invented child codes from the counter
 * invented_, and AnswerForInvented serves later reads of exactly those codes, so the made-up
 * objects keep answering.
 */
#include "tools/emulator/GalleryLies.h"

#include "pictures/NokiaUtils.h"
#include "tools/emulator/EmulatedGallery.h"
#include "tools/emulator/EmulatedPhone.h"

#include <algorithm>
#include <array>

namespace vistafold::emulator {
namespace {

// Message type of gallery requests and replies; ShapeOf checks replies against it and every
// made-up reply is sent with it.
constexpr std::uint8_t kGalleryType = 0x6D;
// Payload offsets of the gallery replies (the frame offsets the computer reads, less the
// six header bytes).
constexpr std::size_t kSubtypeAt = 3, kNameAt = 10, kNameBytes = 200, kDateAt = 210, kSizeAt = 218,
                      kChildrenAt = 250, kBlockAt = 10, kNewIdAt = 8;
// A huge folder lists this many children, or as many as one message carries.
constexpr std::size_t kHugeFolderChildren = 100'000;
// Invented codes wrap modulo this count, so with kInventedCodeBase they stay within 0x70000000 to
// 0x70FFFFFF.
constexpr std::uint32_t kInventedCodes = 0x00FFFFFF;

// Pairs each lie with its command-line name; kLieNames is the one table behind AllLies, LieName
// and LieOfName, so a new Lie needs an entry there and a larger array size.
struct NamedLie {
    Lie lie;
    const char* name;
};
constexpr std::array<NamedLie, 12> kLieNames{{
    {Lie::WrongSubtype, "wrong-subtype"},
    {Lie::WrongSize, "wrong-size"},
    {Lie::ShortReply, "short-reply"},
    {Lie::SelfChild, "self-child"},
    {Lie::MutualFolders, "mutual-folders"},
    {Lie::BadName, "bad-name"},
    {Lie::BlockLength, "block-length"},
    {Lie::BadDate, "bad-date"},
    {Lie::EndlessReply, "endless-reply"},
    {Lie::HugeFolder, "huge-folder"},
    {Lie::Unsolicited, "unsolicited"},
    {Lie::WrongNewId, "wrong-new-id"},
}};

// Byte i as unsigned, or 0 past the end, so reading a short or cut payload never goes out of
// range.
std::uint8_t At(std::string_view bytes, std::size_t i)
{
    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
}

// The object code a request names: the four bytes at offset 6 read with BytesToInt, or 0 when the
// request is shorter than 10 bytes.
std::uint32_t Code(std::string_view request)
{
    return request.size() >= 10 ? BytesToInt(request.substr(6, 4)) : 0;
}

// What a true reply is, as far as the lies care.
struct ReplyShape {
    std::uint8_t request = 0;  // the request's sub-type
    bool answered = false;     // a gallery reply with result 1
    bool folder = false;       // a successful read of a folder
};

// A reply counts as a folder only when it answers sub-type 0x14 with result 1 and its four size
// bytes at kSizeAt are present and read 0.
ReplyShape ShapeOf(std::string_view request, const PhoneMessage& reply)
{
    ReplyShape shape;
    shape.request = At(request, 3);
    shape.answered = reply.type == kGalleryType && At(reply.payload, 4) == 1;
    shape.folder = shape.answered && shape.request == 0x14 && reply.payload.size() >= kSizeAt + 4 &&
                   BytesToInt(std::string_view(reply.payload).substr(kSizeAt, 4)) == 0;
    return shape;
}

// The field lies need the fields they rewrite to exist: a successful 0x14 read for size, name and
// date, a folder for the child list, a 0x0E block, a 0x02 or 0x04 new id; the other four fit any
// reply.
bool Fits(Lie lie, const ReplyShape& shape)
{
    switch (lie) {
    case Lie::WrongSubtype:
    case Lie::ShortReply:
    case Lie::EndlessReply:
    case Lie::Unsolicited:
        return true;
    case Lie::WrongSize:
    case Lie::BadName:
    case Lie::BadDate:
        return shape.answered && shape.request == 0x14;
    case Lie::SelfChild:
    case Lie::MutualFolders:
    case Lie::HugeFolder:
        return shape.folder;
    case Lie::BlockLength:
        return shape.answered && shape.request == 0x0E;
    case Lie::WrongNewId:
        return shape.answered && (shape.request == 0x02 || shape.request == 0x04);
    }
    return false;
}

// Where the fields a reader needs end, so that a reply cut before it is short of them.
std::size_t FieldsEnd(std::uint8_t request)
{
    // For example a 0x14 reply needs 222 bytes, through its size field, and ShortReply cuts it
    // below that; unknown sub-types need 5 bytes, through the result byte at offset 4.
    switch (request) {
    case 0x14: return kSizeAt + 4;
    case 0x0E: return kBlockAt;
    case 0x02:
    case 0x04: return kNewIdAt + 2;
    case 0x22: return 10;
    default: return 5;
    }
}

// The low 16 bits of v, high byte first; higher bits are dropped.
std::string Big16(std::uint32_t v)
{
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// Encodes the name as UTF-16 units high byte first and fits it to exactly kNameBytes: shorter
// names are padded with zeros, so only a name of 100 units or more lacks a closing zero.
std::string NameField(const std::u16string& name)
{
    std::string field;
    for (const char16_t c : name)
        field += Big16(c);
    field.resize(kNameBytes, '\0');
    return field.substr(0, kNameBytes);
}

// Names that must never become a path outside a target folder, break a terminal, or
// crash a converter.
std::u16string HostileName(std::mt19937& random)
{
    static const std::u16string kNames[] = {
        u"..",
        u".",
        u"",
        u"../../escaped",
        u"/etc/passwd",
        u"a/b\\c",
        u"bell\a\x1B[2Jclear\x7F",
        std::u16string{u'x', 0xD800, u'y'},  // a lone high surrogate
        std::u16string{0xDC00},               // a lone low surrogate
        u"C:x",
        u"CON",
        u"trailing. ",
    };
    // The range reaches one past the table: that last pick, 1 in 13, gives the field-filling name
    // below.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kNames));
    const std::size_t k = pick(random);
    if (k < std::size(kNames))
        return kNames[k];
    // A name that fills its whole field, without a closing zero.
    return std::u16string(kNameBytes / 2, u'N');
}

// Each draw picks one of these uniformly: month 13 or 0, 31 April, 29 February of a non-leap year,
// hour 24, minute 60, second 61, year 0, or all fields at their maximum.
platform::DateTimeParts ImpossibleDate(std::mt19937& random)
{
    static const platform::DateTimeParts kDates[] = {
        {65535, 255, 255, 255, 255, 255, 0}, {2004, 13, 1, 0, 0, 0, 0}, {2004, 0, 1, 0, 0, 0, 0},
        {2003, 2, 29, 0, 0, 0, 0},          {2004, 4, 31, 0, 0, 0, 0}, {2004, 1, 1, 24, 0, 0, 0},
        {2004, 1, 1, 0, 60, 0, 0},          {2004, 1, 1, 0, 0, 61, 0}, {0, 1, 1, 0, 0, 0, 0},
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kDates) - 1);
    return kDates[pick(random)];
}

// Draws from the shared generator, so the bytes repeat for the same seed and the same order of
// calls.
std::string RandomBytes(std::mt19937& random, std::size_t count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(byte(random));
    return bytes;
}

// Invented object n is one of these, by its number.
enum class Invented { File, EndlessFile, Folder };
// For example n = 999 or 1999 is a folder and n = 50 or 147 an endless file; where both tests
// hold, the folder wins.
Invented KindOfInvented(std::uint32_t n)
{
    if (n % 1000 == 999)
        return Invented::Folder;
    return n % 97 == 50 ? Invented::EndlessFile : Invented::File;
}

// The contents of invented file n from `offset` on: the same bytes on every read. An
// endless file says it holds 4 GB and serves whatever part is asked for.
std::optional<std::string> InventedContents(std::uint32_t n, std::uint32_t offset, std::uint32_t length)
{
    // A plain file holds 1 + n % 300 bytes: n = 7 holds 8, and reading it from offset 3 for 100
    // bytes gives 5 bytes valued 10 to 14, since each byte is (n + offset + index) & 0xFF.
    const std::uint32_t size = KindOfInvented(n) == Invented::EndlessFile ? 0xFFFFFFF0u : 1 + n % 300;
    // An offset at or past the end gives nothing, which AnswerForInvented turns into a refusal.
    if (offset >= size)
        return std::nullopt;
    std::string data(std::min(length, size - offset), '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((n + offset + i) & 0xFF);
    return data;
}

} // namespace

// Built once from kLieNames, in its order.
const std::vector<Lie>& AllLies()
{
    static const std::vector<Lie> all = [] {
        std::vector<Lie> lies;
        for (const NamedLie& named : kLieNames)
            lies.push_back(named.lie);
        return lies;
    }();
    return all;
}

// Gives "?" for a value with no entry in kLieNames.
const char* LieName(Lie lie)
{
    for (const NamedLie& named : kLieNames)
        if (named.lie == lie)
            return named.name;
    return "?";
}

// Exact, case-sensitive match against the command-line names; nothing for any other text.
std::optional<Lie> LieOfName(std::string_view name)
{
    for (const NamedLie& named : kLieNames)
        if (name == named.name)
            return named.lie;
    return std::nullopt;
}

// Recording the seed lets Apply reseed only when the settings' seed changes; the same seed then
// restarts the same sequence of choices.
void GalleryLies::Reseed(std::uint32_t seed)
{
    random_.seed(seed);
    seeded_with_ = seed;
}

std::optional<PhoneMessage> GalleryLies::AnswerForInvented(std::string_view payload, std::size_t longest_message)
{
    const std::uint32_t code = Code(payload);
    // Only codes already handed out are served: the code must lie in kInventedCodeBase up to
    // kInventedCodeBase + min(invented_, kInventedCodes), so before any huge folder listed
    // children this gives nothing.
    if (code < kInventedCodeBase || code - kInventedCodeBase >= std::min(invented_, kInventedCodes))
        return std::nullopt;
    const std::uint32_t n = code - kInventedCodeBase;
    switch (At(payload, 3)) {
    case 0x14: {
        EmulatedGallery::ObjectInfo info;
        const bool folder = KindOfInvented(n) == Invented::Folder;
        // Name, date and size depend only on n, so they read the same every time: "folder N" for
        // folders, "file N.bin" for files.
        const std::string name = (folder ? "folder " : "file ") + std::to_string(n) + (folder ? "" : ".bin");
        info.name.assign(name.begin(), name.end());
        info.date = {2004, 1, 1, 12, 0, 0, 0};
        info.size = folder ? 0 : KindOfInvented(n) == Invented::EndlessFile ? 0xFFFFFFF0u : 1 + n % 300;
        std::string reply = ObjectReadReply(info);
        // Each read of an invented folder appends freshly counted codes, so its children differ
        // from one read to the next and the invented tree keeps growing.
        if (folder)
            InventChildren(reply, longest_message);
        return PhoneMessage{kGalleryType, std::move(reply)};
    }
    case 0x0E: {
        // Needs the offset at payload bytes 10 to 13 and the length at 14 to 17; a shorter request
        // or an offset past the end is refused with 0x0F.
        const auto data = payload.size() >= 18 ? InventedContents(n, BytesToInt(payload.substr(10, 4)),
                                                                  BytesToInt(payload.substr(14, 4)))
                                               : std::nullopt;
        return PhoneMessage{kGalleryType, data ? FileBlockReply(*data) : RefusalReply(0x0F)};
    }
    // Sub-type 0x1E on an invented object is refused with 0x1F; any other sub-type gets nothing
    // here.
    case 0x1E: return PhoneMessage{kGalleryType, RefusalReply(0x1F)};
    default: return std::nullopt;
    }
}

void GalleryLies::InventChildren(std::string& reply, std::size_t longest_message)
{
    // Each child code takes 4 bytes: with longest_message 65535 and a 250-byte reply there is room
    // for 16321 codes, fewer than kHugeFolderChildren, so the reply fills the message; a reply
    // already at the limit gets none.
    const std::size_t room = longest_message > reply.size() ? (longest_message - reply.size()) / 4 : 0;
    const std::size_t count = std::min(kHugeFolderChildren, room);
    for (std::size_t i = 0; i < count; ++i)
        reply += IntToBytes(kInventedCodeBase + (invented_++ % kInventedCodes));
}

std::vector<PhoneMessage> GalleryLies::Apply(const Settings& settings, std::string_view payload,
                                             std::vector<PhoneMessage> truth, const EmulatedGallery& gallery)
{
    // Only a single true reply is changed; with no lies, or with no reply or several, the truth
    // goes out as it is.
    if (settings.lies.empty() || truth.size() != 1)
        return truth;
    // seeded_with_ starts empty, so the first call always seeds from settings.seed.
    if (seeded_with_ != settings.seed)
        Reseed(settings.seed);
    PhoneMessage& reply = truth.front();
    const ReplyShape shape = ShapeOf(payload, reply);
    std::vector<Lie> fitting;
    for (const Lie lie : settings.lies)
        if (Fits(lie, shape))
            fitting.push_back(lie);
    // The rate is drawn only when some lie fits, so replies no lie fits leave the generator where
    // it was; with rate 0.25 about a quarter of the fitting replies get a lie.
    if (fitting.empty() || std::uniform_real_distribution<double>(0, 1)(random_) >= settings.rate)
        return truth;
    // Each fitting lie is equally likely; settings.lies is a set, so the order drawn from depends
    // only on which lies are set.
    const Lie lie = fitting[std::uniform_int_distribution<std::size_t>(0, fitting.size() - 1)(random_)];
    std::vector<PhoneMessage> before;
    // Tell changes the reply in place and may put an unasked message into before; the changed
    // reply always goes out last.
    Tell(lie, payload, reply, before, gallery, settings.longest_message);
    before.push_back(std::move(reply));
    return before;
}

void GalleryLies::Tell(Lie lie, std::string_view request, PhoneMessage& reply, std::vector<PhoneMessage>& before,
                       const EmulatedGallery& gallery, std::size_t longest_message)
{
    std::string& p = reply.payload;
    const auto pick = [this](std::size_t lowest, std::size_t highest) {
        return std::uniform_int_distribution<std::size_t>(lowest, highest)(random_);
    };
    const std::uint8_t request_subtype = At(request, 3);
    switch (lie) {
    case Lie::WrongSubtype: {
        static constexpr std::uint8_t kSubtypes[] = {0x03, 0x05, 0x0F, 0x15, 0x1F, 0x23, 0x41, 0x7E};
        std::uint8_t subtype = At(p, kSubtypeAt);
        // Draws until the sub-type differs from the true one; a payload too short to hold one is
        // left unchanged.
        while (subtype == At(p, kSubtypeAt))
            subtype = kSubtypes[pick(0, std::size(kSubtypes) - 1)];
        if (p.size() > kSubtypeAt)
            p[kSubtypeAt] = static_cast<char>(subtype);
        return;
    }
    case Lie::ShortReply:
        // Cuts to a length from 4 up to one less than FieldsEnd, never longer than it was: a
        // 300-byte 0x14 reply becomes 4 to 221 bytes.
        p.resize(std::min(p.size(), pick(4, std::max<std::size_t>(FieldsEnd(request_subtype), 5) - 1)));
        return;
    case Lie::EndlessReply:
        // Only the flag is set; the payload stays true, and the framing of the link acts on the
        // flag.
        reply.endless = true;
        return;
    case Lie::Unsolicited: {
        static constexpr std::uint8_t kTypes[] = {0x6D, 0x6D, 0x6D, 0x6D, 0xD9, 0xDB, 0x43, 0x7A, 0xD2, 0x17};
        static constexpr std::uint8_t kSubtypes[] = {0x03, 0x05, 0x0F, 0x15, 0x1F, 0x23, 0x41,
                                                     0x20, 0x60, 0x61, 0x64, 0x06, 0x08, 0x03};
        // Of another kind than the reply to the request: one of the same kind, sent before
        // it, could not be told from the true reply by anyone.
        const std::uint8_t type = kTypes[pick(0, std::size(kTypes) - 1)];
        // The true reply's sub-type is taken to be the request's plus one; a gallery-type message
        // is redrawn until its sub-type differs from that, while other types keep any sub-type.
        const auto true_subtype = static_cast<std::uint8_t>(request_subtype + 1);
        std::uint8_t subtype = true_subtype;
        while (type == kGalleryType && subtype == true_subtype)
            subtype = kSubtypes[pick(0, std::size(kSubtypes) - 1)];
        // Five leading bytes with the chosen sub-type at offset 3 and 1 at offset 4, the offsets
        // ShapeOf and kSubtypeAt read, then 0 to 300 random bytes.
        std::string unasked = {'\0', '\x01', '\0', static_cast<char>(subtype), '\x01'};
        unasked += RandomBytes(random_, pick(0, 300));
        before.push_back(PhoneMessage{type, std::move(unasked)});
        return;
    }
    case Lie::WrongSize: {
        const std::uint32_t size = BytesToInt(std::string_view(p).substr(kSizeAt, 4));
        // Size 500 can become 0xFFFFFFFF, 0x80000000, 501, 499 or 0; size 0 becomes one of the
        // first two, 1, 1234 or 4096.
        const std::uint32_t sizes[] = {0xFFFFFFFFu, 0x80000000u, size + 1, size == 0 ? 1234u : size - 1,
                                       size == 0 ? 4096u : 0u};
        p.replace(kSizeAt, 4, IntToBytes(sizes[pick(0, std::size(sizes) - 1)]));
        return;
    }
    case Lie::BadName:
        // Overwrites the whole 200-byte name field in place, so the reply keeps its length and the
        // offsets after it.
        p.replace(kNameAt, kNameBytes, NameField(HostileName(random_)));
        return;
    case Lie::BadDate: {
        const platform::DateTimeParts d = ImpossibleDate(random_);
        // Year as two bytes high first, then month, day, hour, minute and second one byte each: 7
        // bytes written over the date at kDateAt.
        const std::string date = Big16(static_cast<std::uint32_t>(d.year)) +
                                 std::string{static_cast<char>(d.month), static_cast<char>(d.day),
                                             static_cast<char>(d.hour), static_cast<char>(d.minute),
                                             static_cast<char>(d.second)};
        p.replace(kDateAt, date.size(), date);
        return;
    }
    case Lie::SelfChild: {
        const std::size_t children = (p.size() - kChildrenAt) / 4;
        // Inserts the requested folder's own code at a random child slot, from the first to after
        // the last, growing the reply by 4 bytes.
        p.insert(kChildrenAt + 4 * pick(0, children), IntToBytes(Code(request)));
        return;
    }
    case Lie::MutualFolders: {
        const auto info = gallery.Read(Code(request));
        const std::uint32_t code_base = EmulatedGallery::kRootCode - EmulatedGallery::kRootId;
        // Codes and ids differ by code_base; the folder's parent is listed as its child, or the
        // root code when the folder has no parent or the gallery does not know it.
        const std::uint32_t named = info && info->parent != 0 ? code_base + info->parent : EmulatedGallery::kRootCode;
        const std::size_t children = (p.size() - kChildrenAt) / 4;
        p.insert(kChildrenAt + 4 * pick(0, children), IntToBytes(named));
        return;
    }
    case Lie::HugeFolder:
        InventChildren(p, longest_message);
        return;
    case Lie::BlockLength: {
        const std::size_t block = p.size() - kBlockAt;
        // Half the time, when there is a block, it is cut to 0 to block - 1 bytes; otherwise 1 to
        // 1000 random bytes are added, capped by the room left below longest_message.
        if (block > 0 && pick(0, 1) == 0)
            p.resize(kBlockAt + pick(0, block - 1));
        else
            p += RandomBytes(random_, std::min(pick(1, 1000), longest_message - std::min(longest_message, p.size())));
        return;
    }
    case Lie::WrongNewId: {
        // An object that exists and is not the new one: the folder it was made in, the
        // root, or one that was in the folder before.
        const std::uint32_t code_base = EmulatedGallery::kRootCode - EmulatedGallery::kRootId;
        // The new id is two bytes high first at kNewIdAt; the folder it was made in is read from
        // request bytes 8 and 9, or 0 for a shorter request.
        const std::uint32_t new_id = At(p, kNewIdAt) << 8 | At(p, kNewIdAt + 1);
        const std::uint32_t parent_id = request.size() >= 10 ? At(request, 8) << 8 | At(request, 9) : 0;
        // The root is always a candidate; the parent and its children other than the new object
        // join when the gallery knows the parent.
        std::vector<std::uint32_t> others = {EmulatedGallery::kRootId};
        if (const auto parent = gallery.Read(code_base + parent_id)) {
            others.push_back(parent_id);
            for (const std::uint32_t child : parent->children)
                if (child - code_base != new_id)
                    others.push_back(child - code_base);
        }
        // Replaces the id with one candidate, in the same two-byte form, leaving the reply's
        // length unchanged.
        p.replace(kNewIdAt, 2, Big16(others[pick(0, others.size() - 1)]));
        return;
    }
    }
}

} // namespace vistafold::emulator
