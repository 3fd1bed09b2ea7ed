/*
 * Keeps a phone's gallery as a map from 16-bit ids to objects, each holding its parent id and its
 * children's ids, with contents held either in memory or in a host file. Public calls take 32-bit
 * codes (kCodeBase plus the id), and Find turns a code back into an id. When root_directory_ is
 * set, creating folders, closing uploads and removing objects also change the host directory,
 * found by HostPath walking parent links up to the root. An upload takes three steps: CreateFile
 * opens it with an announced size, AppendData adds bytes and charges free_memory_, and CloseFile
 * ends it.
 */
#include "tools/emulator/EmulatedGallery.h"

#include "tools/emulator/HostFiles.h"
#include "tools/emulator/SampleGallery.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vistafold::emulator {

namespace fs = std::filesystem;

namespace {

// Upper 16 bits of every object code; the low 16 bits are the id, so code 0x00010005 is id 5.
constexpr std::uint32_t kCodeBase = 0x00010000;

// Rejects codes with another upper half, such as 0x00020005, and id 0, which AddObject and the
// create calls use to mean no object.
std::optional<std::uint16_t> IdOf(std::uint32_t code)
{
    if ((code & 0xFFFF0000u) != kCodeBase || (code & 0xFFFFu) == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(code & 0xFFFFu);
}

// Phones compare names without regard to letter case; this covers ASCII and Latin-1.
char16_t FoldCase(char16_t c)
{
    // Only A–Z and the Latin-1 capitals 0xC0–0xDE move up by 0x20 to lower case. 0xD7 is the
    // multiplication sign and has no lower-case form, so it is skipped. Every other character
    // compares exactly.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 0x20);
    return c;
}

bool SameName(std::u16string_view a, std::u16string_view b)
{
    // Checking the sizes first lets std::equal read b safely over a's length.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

// A host file name as UTF-8, whatever the system's own form of names.
std::string Utf8Of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    // Copies the char8_t bytes unchanged into a plain std::string.
    return {text.begin(), text.end()};
}

} // namespace

// The lead byte gives the sequence length: 0xxxxxxx takes 1 byte, 110xxxxx 2, 1110xxxx 3 and
// 11110xxx 4. A stray continuation byte or a lead of 0xF8 and above gives nothing.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07u;
        } else {
            return std::nullopt;
        }
        // A sequence cut short by the end of the text gives nothing; for example, a lone 0xC3 as
        // the last byte.
        if (i + extra >= text.size())
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte 10xxxxxx adds its low 6 bits.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, code points past 0x10FFFF and surrogate halves. For example, C0
        // 80 decodes to 0 with extra 1, which is below kSmallest[1] = 0x80, so it is refused.
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        // Code points above the BMP become a surrogate pair. U+1F600 minus 0x10000 is 0xF600,
        // which gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate must be followed by a low one, and a low surrogate on its own gives
        // nothing.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            // Rebuilds the code point from the pair: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        // The byte count follows the code point's range: below 0x80 1 byte, below 0x800 2, below
        // 0x10000 3, and 4 otherwise.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

EmulatedGallery::EmulatedGallery(std::uint32_t free_memory, bool writable)
    : free_memory_(free_memory), writable_(writable)
{
}

EmulatedGallery::~EmulatedGallery() = default;

std::uint16_t EmulatedGallery::NextId() const
{
    // An empty map yields kRootId, so the first object added gets code kRootCode. After that the
    // id is the largest in use plus one: removing the highest-numbered object frees its id for
    // reuse, and 0xFFFF wraps to 0.
    return objects_.empty() ? kRootId : static_cast<std::uint16_t>(objects_.rbegin()->first + 1);
}

std::uint16_t EmulatedGallery::AddObject(std::uint16_t parent, Object object)
{
    const std::uint16_t id = NextId();
    if (id == 0)  // all 65535 ids are taken
        return 0;
    object.parent = parent;
    objects_.emplace(id, std::move(object));
    // Only the root is added with parent 0; every other parent must already be in objects_, or
    // at() throws.
    if (parent != 0)
        objects_.at(parent).children.push_back(id);
    return id;
}

const EmulatedGallery::Object* EmulatedGallery::Find(std::uint32_t code) const
{
    const auto id = IdOf(code);
    if (!id)
        return nullptr;
    const auto it = objects_.find(*id);
    return it == objects_.end() ? nullptr : &it->second;
}

EmulatedGallery::Object* EmulatedGallery::Find(std::uint32_t code)
{
    // The non-const overload reuses the const lookup and strips const from its result.
    return const_cast<Object*>(static_cast<const EmulatedGallery*>(this)->Find(code));
}

std::uint32_t EmulatedGallery::SizeOf(const Object& object) const
{
    // Folders report 0. Host-backed files report host_size as recorded at load or close, not the
    // file's current length.
    if (object.folder)
        return 0;
    return object.host_file.empty() ? static_cast<std::uint32_t>(object.data.size()) : object.host_size;
}

std::optional<EmulatedGallery::ObjectInfo> EmulatedGallery::Read(std::uint32_t code) const
{
    const Object* object = Find(code);
    if (!object)
        return std::nullopt;
    ObjectInfo info{object->name, object->date, SizeOf(*object), object->folder, object->parent, {}};
    // Children are stored as ids and returned as codes.
    for (const auto child : object->children)
        info.children.push_back(kCodeBase + child);
    return info;
}

std::optional<std::string> EmulatedGallery::ReadData(std::uint32_t code, std::uint32_t offset,
                                                     std::uint32_t length) const
{
    const Object* object = Find(code);
    if (!object || object->folder)
        return std::nullopt;
    const std::uint32_t size = SizeOf(*object);
    // An offset at the end is allowed only for an empty file. With size 10, offset 10 gives
    // nothing; with size 0, offset 0 gives an empty string.
    if (offset > size || (offset == size && size != 0))
        return std::nullopt;
    // Clamps to what is left: with size 100, offset 90 and length 232, 10 bytes are read.
    const std::uint32_t count = std::min(length, size - offset);
    if (object->host_file.empty())
        return object->data.substr(offset, count);
    std::ifstream in(object->host_file, std::ios::binary);
    std::string data(count, '\0');
    // A file that cannot be opened, seeked or fully read gives nothing, not a short block.
    if (!in.seekg(offset) || !in.read(data.data(), static_cast<std::streamsize>(count)))
        return std::nullopt;
    return data;
}

fs::path EmulatedGallery::HostName(std::u16string_view name)
{
    // Going through a char8_t string makes fs::path treat the bytes as UTF-8 on every platform.
    const std::string utf8 = Utf16ToUtf8(name).value_or(std::string());
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

fs::path EmulatedGallery::HostPath(std::uint16_t id) const
{
    std::vector<std::u16string> names;
    // Collects names from the object up to the root, then joins them from the root down. The root
    // itself maps to root_directory_ and /Graphics/logo.bmp to root_directory_/Graphics/logo.bmp.
    for (std::uint16_t at = id; at != kRootId && at != 0; at = objects_.at(at).parent)
        names.push_back(objects_.at(at).name);
    fs::path path = root_directory_;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path /= HostName(*it);
    return path;
}

bool EmulatedGallery::Remove(std::uint32_t code)
{
    Object* object = Find(code);
    // The root, a non-empty folder and any change to a read-only gallery are all refused.
    if (!object || code == kRootCode || !writable_ || (object->folder && !object->children.empty()))
        return false;
    const std::uint16_t id = *IdOf(code);
    // An open upload in a host-backed gallery has no host file yet, so it is only dropped from the
    // map.
    const bool on_host = !root_directory_.empty() && (object->folder || !object->host_file.empty());
    if (on_host) {
        std::error_code error;
        // If the host removal fails, the object stays in the tree.
        if (!fs::remove(object->folder ? HostPath(id) : object->host_file, error) || error)
            return false;
    }
    // The file's bytes go back to the free memory.
    free_memory_ += SizeOf(*object);
    // Unlinks the id from its parent before erasing it, so no child list keeps a dead id.
    auto& siblings = objects_.at(object->parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    objects_.erase(id);
    return true;
}

bool EmulatedGallery::NameUsable(std::uint16_t parent, const std::u16string& name) const
{
    if (name.empty() || name.size() > kLongestName || name == u"." || name == u"..")
        return false;
    // The count of 3 also takes in the literal's terminating null, so u'\0' is refused along with
    // '/' and '\\'. Names that cannot become UTF-8 are refused because they could not become host
    // names.
    if (name.find_first_of(u"/\\", 0, 3) != std::u16string::npos || !Utf16ToUtf8(name))
        return false;
    const auto it = objects_.find(parent);
    if (it == objects_.end() || !it->second.folder)
        return false;
    // The duplicate check folds case, so an existing "Logo.bmp" blocks "logo.BMP".
    return std::none_of(it->second.children.begin(), it->second.children.end(),
                        [&](std::uint16_t child) { return SameName(objects_.at(child).name, name); });
}

std::uint16_t EmulatedGallery::CreateFolder(std::uint16_t parent, const std::u16string& name,
                                            const platform::DateTimeParts& date)
{
    if (!writable_ || !NameUsable(parent, name))
        return 0;
    Object folder;
    folder.name = name;
    folder.date = date;
    folder.folder = true;
    // The host directory is made first; if it exists or cannot be made, no object is added.
    // create_directory returns false for an existing path.
    if (!root_directory_.empty()) {
        std::error_code error;
        const fs::path path = HostPath(parent) / HostName(name);
        if (!fs::create_directory(path, error) || error)
            return 0;
    }
    return AddObject(parent, std::move(folder));
}

std::uint16_t EmulatedGallery::CreateFile(std::uint16_t parent, const std::u16string& name, std::uint32_t size,
                                          const platform::DateTimeParts& date)
{
    // The announced size is only checked against free memory here; nothing is reserved until
    // AppendData charges the bytes.
    if (!writable_ || !NameUsable(parent, name) || size > free_memory_)
        return 0;
    Object file;
    file.name = name;
    file.date = date;
    // The file stays uploading, with no host file, until CloseFile.
    file.uploading = true;
    file.announced_size = size;
    return AddObject(parent, std::move(file));
}

std::uint32_t EmulatedGallery::Place(std::uint32_t folder_code, const std::u16string& name, bool folder,
                                     std::string contents)
{
    const Object* parent = Find(folder_code);
    // Only galleries held in memory take placed objects, and their names skip NameUsable. The
    // contents are charged to free memory at once.
    if (!root_directory_.empty() || !parent || !parent->folder || contents.size() > free_memory_)
        return 0;
    Object object;
    object.name = name;
    object.folder = folder;
    object.date = platform::DateTimeParts{2004, 1, 1, 12, 0, 0, 0};
    free_memory_ -= static_cast<std::uint32_t>(contents.size());
    object.data = std::move(contents);
    // Find succeeded above, so IdOf has a value here.
    const std::uint16_t id = AddObject(*IdOf(folder_code), std::move(object));
    return id == 0 ? 0 : kCodeBase + id;
}

bool EmulatedGallery::AppendData(std::uint16_t id, std::string_view data)
{
    Object* object = Find(kCodeBase + id);
    if (!object || !object->uploading)
        return false;
    // The announced size caps the total. With 100 announced, 90 held and a 20-byte chunk, the
    // chunk is refused and nothing is appended.
    if (object->data.size() + data.size() > object->announced_size || data.size() > free_memory_)
        return false;
    object->data.append(data);
    free_memory_ -= static_cast<std::uint32_t>(data.size());
    return true;
}

bool EmulatedGallery::CloseFile(std::uint16_t id)
{
    Object* object = Find(kCodeBase + id);
    if (!object || !object->uploading)
        return false;
    if (!root_directory_.empty()) {
        // Written aside and renamed, so that the directory never shows a half-written file.
        const fs::path path = HostPath(id);
        fs::path partial = path;
        // The partial name is the final path with a suffix, in the same directory, so the rename
        // stays within one directory.
        partial += ".upload-partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(object->data.data(), static_cast<std::streamsize>(object->data.size()));
            out.close();
            // The stream state after close() reports a failed write or close; the partial file is
            // then removed.
            if (!out) {
                std::error_code ignored;
                fs::remove(partial, ignored);
                return false;
            }
        }
        std::error_code error;
        // An existing host entry with the final name is never overwritten; the upload is refused
        // and the partial file removed.
        if (fs::exists(path, error)) {
            fs::remove(partial, error);
            return false;
        }
        fs::rename(partial, path, error);
        if (error) {
            fs::remove(partial, error);
            return false;
        }
        // From now on the contents are read from the host file, so the memory copy is released.
        // free_memory_ stays charged for these bytes until Remove.
        object->host_file = path;
        object->host_size = static_cast<std::uint32_t>(object->data.size());
        object->data.clear();
        object->data.shrink_to_fit();
    }
    // In a memory-only gallery the bytes simply stay in data.
    object->uploading = false;
    return true;
}

std::uint16_t EmulatedGallery::FindPath(std::u16string_view path) const
{
    // Paths must start with '/'. Empty segments are skipped, so "/" is the root and "//Graphics/"
    // equals "/Graphics". Names must match exactly, case included, and 0 means not found.
    if (path.empty() || path.front() != u'/')
        return 0;
    std::uint16_t at = kRootId;
    std::size_t pos = 1;
    while (pos < path.size()) {
        auto end = path.find(u'/', pos);
        if (end == std::u16string_view::npos)
            end = path.size();
        const auto name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty())
            continue;
        const auto& children = objects_.at(at).children;
        const auto it = std::find_if(children.begin(), children.end(),
                                     [&](std::uint16_t child) { return objects_.at(child).name == name; });
        if (it == children.end())
            return 0;
        at = *it;
    }
    return at;
}

std::optional<std::string> EmulatedGallery::FileContents(std::u16string_view path) const
{
    const std::uint16_t id = FindPath(path);
    if (id == 0 || objects_.at(id).folder)
        return std::nullopt;
    const std::uint32_t size = SizeOf(objects_.at(id));
    // An empty file gives an empty string without a read.
    if (size == 0)
        return std::string();
    return ReadData(kCodeBase + id, 0, size);
}

std::optional<std::uint32_t> EmulatedGallery::CodeOf(std::u16string_view path) const
{
    const std::uint16_t id = FindPath(path);
    if (id == 0)
        return std::nullopt;
    return kCodeBase + id;
}

std::unique_ptr<EmulatedGallery> EmulatedGallery::Sample(std::uint32_t free_memory)
{
    // The root is added first and so gets kRootId. Each sample's parent is looked up by path in
    // the tree built so far, so a folder must come before its contents in the list.
    std::unique_ptr<EmulatedGallery> gallery(new EmulatedGallery(free_memory, true));
    Object root;
    root.name = u"Gallery";
    root.folder = true;
    root.date = platform::DateTimeParts{2003, 8, 14, 9, 0, 0, 0};
    gallery->AddObject(0, std::move(root));
    for (const auto& sample : SampleGalleryObjects()) {
        const auto slash = sample.path.rfind(u'/');
        Object object;
        object.name = sample.path.substr(slash + 1);
        object.folder = sample.folder;
        object.data = sample.contents;
        object.date = sample.date;
        // "/Graphics/logo.bmp" splits at slash 9 into parent "/Graphics" and name "logo.bmp". For
        // "/Graphics" the slash is at 0, so its parent path is "/".
        gallery->AddObject(gallery->FindPath(sample.path.substr(0, slash == 0 ? 1 : slash)), std::move(object));
    }
    return gallery;
}

std::unique_ptr<EmulatedGallery> EmulatedGallery::FromDirectory(const fs::path& directory, bool writable,
                                                                std::uint32_t free_memory)
{
    std::error_code error;
    // Throws when the path is missing or is not a directory.
    if (!fs::is_directory(directory, error))
        throw std::runtime_error("gallery directory " + Utf8Of(directory) + " is not a readable directory");
    std::unique_ptr<EmulatedGallery> gallery(new EmulatedGallery(free_memory, writable));
    // An absolute root keeps HostPath correct even if the working directory changes later.
    gallery->root_directory_ = fs::absolute(directory);
    Object root;
    root.name = u"Gallery";
    root.folder = true;
    root.date = ModifiedLocalTime(directory);
    gallery->AddObject(0, std::move(root));
    gallery->LoadDirectory(directory, kRootId);
    return gallery;
}

void EmulatedGallery::LoadDirectory(const fs::path& directory, std::uint16_t parent)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // Iteration stops at the first error, and the whole load then fails with an exception.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error)
        throw std::runtime_error("cannot read the directory " + Utf8Of(directory) + ": " + error.message());
    // Sorted by name, so that the same tree always gives the same codes.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        // Ids are handed out depth-first in name order: a folder's contents take the ids right
        // after the folder, before its next sibling.
        const auto name = Utf8ToUtf16(Utf8Of(entry.path().filename()));
        // What the phone could not hold is left out: odd names, links, devices, huge files.
        if (!name || name->size() > kLongestName || entry.is_symlink(error))
            continue;
        Object object;
        object.name = *name;
        object.date = ModifiedLocalTime(entry.path());
        if (entry.is_directory(error)) {
            object.folder = true;
            const std::uint16_t id = AddObject(parent, std::move(object));
            // An id of 0 means the ids ran out, so the folder and its contents are left out.
            if (id != 0)
                LoadDirectory(entry.path(), id);
        } else if (entry.is_regular_file(error)) {
            const auto size = entry.file_size(error);
            // Sizes are 32-bit, so files of 4 GiB and more are skipped, as are files whose size
            // cannot be read.
            if (error || size > 0xFFFFFFFFu)
                continue;
            object.host_file = entry.path();
            object.host_size = static_cast<std::uint32_t>(size);
            // Entries that are neither folders nor regular files get no object.
            AddObject(parent, std::move(object));
        }
    }
}

} // namespace vistafold::emulator
