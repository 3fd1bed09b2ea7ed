/*
 * Keeps gallery objects by code, each stamped with its read time from an injectable clock, plus
 * file contents in chunks. FreshObject is the core: it returns a cached object while fresh or read
 * since a given moment, else rereads it, and when the reread fails it asks the parent folder to
 * tell a deleted object (ENOENT, dropped from both caches) from a phone that did not answer (EIO).
 * Folder listings and lookups build on the host names computed from cached children. Changes the
 * mount makes enter the cache at once, stamped with the current time.
 */
#include "tools/mount/MountedGallery.h"

#include "control/VistafoldComp.h"
#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "platform/TextEncoding.h"
#include "tools/mount/MountNames.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace vistafold::mount {

MountedGallery::MountedGallery(TTesselVistafold& control, std::function<MountClock::time_point()> now)
    : control_(control), now_(std::move(now)), contents_(kCacheBytes)
{
}

bool MountedGallery::Fresh(const Cached& cached) const
{
    // With kFreshFor at 4 s, an object read at t=10 s counts as fresh until just before t=14 s.
    return now_() - cached.read_at < kFreshFor;
}

bool MountedGallery::PhoneConnected() const
{
    return control_.GetState() != 0;
}

int MountedGallery::ReadFromPhone(std::uint32_t code, std::uint32_t parent, Cached*& cached)
{
    // The results come from the control's state after this call; any error leaves the cache
    // untouched and answers EIO.
    control_.GetObjectParameters(code);
    if (!control_.LastError().empty())
        return EIO;
    MountedObject object;
    object.code = code;
    object.parent = parent;
    object.name = control_.ObjectName();
    object.size = control_.ObjectSize();
    object.date = control_.ObjectDate();
    // Any 0-byte object not uploaded empty through this mount is taken as a folder.
    object.folder = object.size == 0 && !empty_files_.contains(code);
    if (object.folder)
        object.children = control_.ObjectList();
    // Overwrites what was held; the pointer handed out stays valid as other entries are added to
    // the map.
    Cached& entry = objects_[code];
    entry = Cached{std::move(object), now_()};
    cached = &entry;
    return 0;
}

int MountedGallery::FreshObject(std::uint32_t code, std::uint32_t parent, Cached*& cached,
                                MountClock::time_point read_since)
{
    const auto known = objects_.find(code);
    if (known != objects_.end()) {
        // read_since lets a listing reuse anything read after it began, even past kFreshFor; the
        // default of max leaves freshness alone to decide.
        if (Fresh(known->second) || known->second.read_at >= read_since) {
            cached = &known->second;
            return 0;
        }
        // A caller without a parent gets the one the cache remembers, so the fallback below can
        // still ask the folder.
        if (parent == 0)
            parent = known->second.object.parent;
    }
    if (ReadFromPhone(code, parent, cached) == 0)
        return 0;
    // Gone from the phone, or the phone did not answer? Its folder tells.
    if (parent == 0 || !PhoneConnected())
        return EIO;
    Cached* folder = nullptr;
    // The folder's own cached parent is passed so that rereading it keeps that link.
    if (ReadFromPhone(parent, objects_.contains(parent) ? objects_[parent].object.parent : 0, folder) != 0)
        return EIO;
    const std::vector<std::uint32_t>& children = folder->object.children;
    // Still listed: the failed read was the phone's, not a deletion.
    if (std::find(children.begin(), children.end(), code) != children.end())
        return EIO;
    // Dropped only after the folder answered without it.
    objects_.erase(code);
    contents_.ForgetObject(code);
    return ENOENT;
}

int MountedGallery::Object(std::uint32_t code, MountedObject& object)
{
    Cached* cached = nullptr;
    if (const int error = FreshObject(code, 0, cached))
        return error;
    object = cached->object;
    return 0;
}

int MountedGallery::Names(std::uint32_t folder, std::vector<FolderEntry>& entries, MountClock::time_point read_since)
{
    Cached* cached = nullptr;
    if (const int error = FreshObject(folder, 0, cached, read_since))
        return error;
    if (!cached->object.folder)
        return ENOTDIR;
    // A copy: FreshObject below may reread the folder and replace this very entry.
    const std::vector<std::uint32_t> children = cached->object.children;
    std::vector<FolderEntry> named;
    std::set<std::string> taken;
    for (std::uint32_t code : children) {
        // Only children the cache does not hold at all are read here; stale ones keep their cached
        // names.
        auto child = objects_.find(code);
        if (child == objects_.end()) {
            Cached* read = nullptr;
            const int error = FreshObject(code, folder, read);
            if (error == ENOENT)
                continue;  // deleted since the folder was read
            if (error)
                return error;
            child = objects_.find(code);
        }
        // An object read without a parent learns it here.
        child->second.object.parent = folder;
        const std::u16string& name = child->second.object.name;
        std::string host_name = HostName(name);
        // The first in the phone's order keeps the plain name; a second "logo.bmp" with code 65551
        // becomes "logo%~65551.bmp".
        if (!taken.insert(host_name).second) {
            host_name = HostNameOfRepeat(name, code);
            taken.insert(host_name);
        }
        named.push_back({std::move(host_name), code});
    }
    entries = std::move(named);
    return 0;
}

int MountedGallery::Entries(std::uint32_t folder, std::vector<ListedObject>& entries)
{
    // Taken before anything is read, so every object read during this listing counts as fresh to
    // its end.
    const MountClock::time_point started = now_();
    std::vector<FolderEntry> named;
    if (const int error = Names(folder, named, started))
        return error;
    // Every object anew where it is stale: a listing shows sizes and dates.
    std::vector<ListedObject> listed;
    bool vanished = false;
    for (const FolderEntry& entry : named) {
        Cached* cached = nullptr;
        const int error = FreshObject(entry.code, folder, cached, started);
        if (error == ENOENT)
            vanished = true;
        else if (error)
            return error;
        else
            listed.push_back({entry.host_name, cached->object});
    }
    if (vanished) {
        // A name of a repeat may have changed with it.
        if (const int error = Names(folder, named, started))
            return error;
        listed.clear();
        for (const FolderEntry& entry : named)
            listed.push_back({entry.host_name, objects_.at(entry.code).object});
    }
    entries = std::move(listed);
    return 0;
}

int MountedGallery::Lookup(std::uint32_t folder, std::string_view host_name, MountedObject& object)
{
    const MountClock::time_point started = now_();
    // A second round when the object found turns out to have changed its name: the phone
    // gave its code to a new object after deleting the old one.
    for (int round = 0; round < 2; ++round) {
        std::vector<FolderEntry> named;
        if (const int error = Names(folder, named, started))
            return error;
        const auto match = std::find_if(named.begin(), named.end(),
                                        [&](const FolderEntry& entry) { return entry.host_name == host_name; });
        if (match == named.end())
            return ENOENT;
        // Kept to compare: a refreshed object under a different name means its code now belongs to
        // another object, and the second round looks again with the new names; a second mismatch
        // answers ENOENT.
        const std::u16string name_before = objects_.at(match->code).object.name;
        Cached* cached = nullptr;
        if (const int error = FreshObject(match->code, folder, cached, started))
            return error;
        if (cached->object.name == name_before) {
            object = cached->object;
            return 0;
        }
    }
    return ENOENT;
}

int MountedGallery::Read(const FileVersion& file, std::uint64_t offset, std::size_t size, std::string& data)
{
    data.clear();
    // Past the end or nothing asked: empty data and no phone call.
    if (offset >= file.size || size == 0)
        return 0;
    // End exclusive and clipped to the file's size.
    const std::uint64_t end = std::min<std::uint64_t>(file.size, offset + size);
    constexpr std::uint64_t kChunk = BlockCache::kChunkSize;
    const auto first = static_cast<std::uint32_t>(offset / kChunk);
    // Were the chunk size 4096, offset 5000 and size 100 give first = last = 1.
    const auto last = static_cast<std::uint32_t>((end - 1) / kChunk);
    std::string bytes;  // the chunks from `first` on, as far as collected
    for (std::uint32_t index = first; index <= last;) {
        if (const std::string* held = contents_.Find(file, index)) {
            bytes += *held;
            ++index;
            continue;
        }
        // The chunks missing here in a row come in one read.
        std::uint32_t run_end = index + 1;
        // A run ends at the next held chunk or past `last`.
        while (run_end <= last && contents_.Find(file, run_end) == nullptr)
            ++run_end;
        const std::uint64_t from = std::uint64_t{index} * kChunk;
        // The file's last chunk may be short, so the run is clipped to its size.
        const std::uint64_t to = std::min<std::uint64_t>(file.size, std::uint64_t{run_end} * kChunk);
        std::string fetched;
        // A short read is an I/O error; chunks stored earlier in this call stay cached.
        if (!control_.ReadFileRange(file.code, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from),
                                    fetched) ||
            fetched.size() != to - from)
            return EIO;
        for (std::uint32_t chunk = index; chunk < run_end; ++chunk)
            contents_.Store(file, chunk, fetched.substr(std::uint64_t{chunk - index} * kChunk, kChunk));
        bytes += fetched;
        index = run_end;
    }
    // `bytes` starts at chunk `first`; in the example above 5000 - 4096 = 904 bytes are skipped.
    const std::uint64_t skip = offset - std::uint64_t{first} * kChunk;
    data = bytes.substr(skip, end - offset);
    return 0;
}

int MountedGallery::NameForNewObject(std::uint32_t folder, std::string_view host_name, std::u16string& phone_name)
{
    const std::optional<std::u16string> name = PhoneName(host_name);
    if (!name)
        return EINVAL;
    if (name->size() > kMaxGalleryNameLength)
        return ENAMETOOLONG;
    if (GalleryNameProblem(*name))
        return EINVAL;
    std::vector<FolderEntry> named;
    // The phone is asked only after the checks that need no phone; Names also answers ENOTDIR for
    // a file.
    if (const int error = Names(folder, named))
        return error;
    for (const FolderEntry& entry : named)
        if (SameGalleryName(objects_[entry.code].object.name, *name))
            return EEXIST;
    phone_name = *name;
    return 0;
}

void MountedGallery::Keep(std::uint32_t parent, const MountedObject& object)
{
    // Stamped now, so the mount's own change shows at once; the parent gains the child only when
    // cached and not already listing it.
    objects_[object.code] = Cached{object, now_()};
    if (const auto folder = objects_.find(parent); folder != objects_.end()) {
        std::vector<std::uint32_t>& children = folder->second.object.children;
        if (std::find(children.begin(), children.end(), object.code) == children.end())
            children.push_back(object.code);
    }
}

int MountedGallery::MakeFolder(std::uint32_t parent, const std::u16string& phone_name, MountedObject& made)
{
    const std::uint32_t code = control_.CreateFolder(parent, phone_name);
    if (code == 0)
        return EIO;
    // Fields in order code, parent, name, size 0, date, folder, children.
    made = MountedObject{code, parent, control_.ObjectName(), 0, control_.ObjectDate(), true, {}};
    Keep(parent, made);
    return 0;
}

int MountedGallery::StoreFile(std::uint32_t folder, const std::u16string& phone_name, const std::string& local_path,
                              std::uint64_t size, MountedObject& stored)
{
    // Beyond what 32 bits of size can hold.
    if (size > 0xFFFFFFFFu)
        return EFBIG;
    // Asked first, so that a file the phone has no room for gets the error that says so.
    const std::uint32_t free_memory = control_.GetFreeMemory();
    // A free memory of 0 is taken as unknown and the upload is tried: 1000 bytes free for a
    // 2000-byte file is ENOSPC.
    if (free_memory != 0 && free_memory < size)
        return ENOSPC;
    if (!control_.UploadFile(folder, Utf8ToUtf16(local_path), phone_name))
        return EIO;
    const std::uint32_t code = control_.ObjectCode();
    // Recorded so that a later read does not take this empty file for a folder.
    if (size == 0)
        empty_files_.insert(code);
    stored = MountedObject{code, folder, control_.ObjectName(), control_.ObjectSize(), control_.ObjectDate(), false, {}};
    Keep(folder, stored);
    return 0;
}

int MountedGallery::Remove(std::uint32_t folder, std::string_view host_name, bool folder_expected)
{
    MountedObject object;
    if (const int error = Lookup(folder, host_name, object))
        return error;
    if (folder_expected && !object.folder)
        return ENOTDIR;
    if (!folder_expected && object.folder)
        return EISDIR;
    // Emptiness is judged from the looked-up object's children, reread only if stale.
    if (object.folder && !object.children.empty())
        return ENOTEMPTY;
    return RemoveObject(object.code);
}

int MountedGallery::RemoveObject(std::uint32_t code)
{
    if (!control_.DeleteObject(code))
        return EIO;
    if (const auto gone = objects_.find(code); gone != objects_.end()) {
        // Taken out of its folder's children too, so a listing does not show it before the folder
        // is reread.
        if (const auto folder = objects_.find(gone->second.object.parent); folder != objects_.end())
            std::erase(folder->second.object.children, code);
        objects_.erase(gone);
    }
    contents_.ForgetObject(code);
    empty_files_.erase(code);
    return 0;
}

int MountedGallery::FreeMemory(std::uint64_t& bytes)
{
    const std::uint32_t free_memory = control_.GetFreeMemory();
    // Zero with no error is a real answer of no free memory.
    if (free_memory == 0 && !control_.LastError().empty())
        return EIO;
    bytes = free_memory;
    return 0;
}

void MountedGallery::Forget()
{
    // empty_files_ stays: it is known only from this mount's own uploads.
    objects_.clear();
    contents_.Clear();
}

} // namespace vistafold::mount
