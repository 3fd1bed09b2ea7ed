/*
 * Serves a phone's gallery through libfuse's low-level interface. FuseCallbacks copies each kernel
 * request and queues it on RequestQueue, and GalleryFileSystem's methods run it later, asking
 * gallery_ and replying. The root is FUSE_ROOT_ID. Phone objects get kObjectInodes plus their
 * code. A file being created gets an inode from kNewFileInodes upward and an entry in new_files_,
 * and is written to a StagedFile on the host. Flush uploads that copy, after which the entry
 * carries the phone code. Folder and file handles come from one counter; open_folders_ holds each
 * listing as it was taken at opendir.
 */
#include "tools/mount/GalleryFileSystem.h"

#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vistafold::mount {
namespace {

// How long the kernel may keep names and attributes before it asks again; the gallery's
// own freshness (MountedGallery::kFreshFor) comes on top.
constexpr double kKernelKeepsSeconds = 1.0;
// Object inodes hold the 32-bit code under bit 32: code 7 gives 0x100000007. The range up to
// kNewFileInodes stays apart from the root (1) and from new files.
constexpr fuse_ino_t kObjectInodes = fuse_ino_t{1} << 32;
constexpr fuse_ino_t kNewFileInodes = fuse_ino_t{2} << 32;
constexpr mode_t kFolderMode = S_IFDIR | 0755;
constexpr mode_t kFileMode = S_IFREG | 0444;
// Phone files are read-only; only files still being created are writable.
constexpr mode_t kNewFileMode = S_IFREG | 0644;
constexpr blksize_t kTransferSize = 4096;

// The phone keeps local time.
timespec TimeOf(platform::DateTime date)
{
    // An unset or negative date gives the epoch.
    if (date <= 0)
        return timespec{};
    const platform::DateTimeParts parts = platform::DecodeDateTime(date);
    std::tm local{};
    local.tm_year = parts.year - 1900;
    local.tm_mon = parts.month - 1;
    local.tm_mday = parts.day;
    local.tm_hour = parts.hour;
    local.tm_min = parts.minute;
    local.tm_sec = parts.second;
    // -1 lets mktime work out whether daylight saving applied at that local time.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    return seconds == -1 ? timespec{} : timespec{seconds, 0};
}

timespec Now()
{
    // Stays zero if the clock cannot be read, since the result is not checked.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace

// The kernel's side: each callback copies what it was given and hands the request to the
// main thread. Requests that touch nothing (forget, rename, link) are answered here.
struct FuseCallbacks {
    using Needs = RequestQueue::Needs;

    // The session's user data must be the GalleryFileSystem, because it is cast back here.
    static GalleryFileSystem& Fs(fuse_req_t req) { return *static_cast<GalleryFileSystem*>(fuse_req_userdata(req)); }

    template <typename Work>
    static void Hand(fuse_req_t req, Needs needs, Work work)
    {
        GalleryFileSystem& fs = Fs(req);
        // The work holds fs by reference, so the file system must outlive every queued request.
        fs.queue_.Hand(req, needs, [&fs, work = std::move(work)] { work(fs); });
    }

    // Every listing carries the attributes of its entries, not only its first part: a
    // folder whose objects take longer to read than they stay fresh would otherwise have
    // them read again, one lookup each, as ls -l stats the later entries.
    static void Init(void*, fuse_conn_info* connection)
    {
        connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
    }
    static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
    {
        Hand(req, Needs::Phone, [=, name = std::string(name)](GalleryFileSystem& fs) { fs.Lookup(req, parent, name); });
    }
    // Inodes are derived from codes or kept in new_files_, not counted, so a forget needs only the
    // reply libfuse requires.
    static void Forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }
    static void ForgetMany(fuse_req_t req, size_t, fuse_forget_data*) { fuse_reply_none(req); }
    static void GetAttributes(fuse_req_t req, fuse_ino_t inode, fuse_file_info*)
    {
        Hand(req, Needs::Phone, [=](GalleryFileSystem& fs) { fs.GetAttributes(req, inode); });
    }
    static void SetAttributes(fuse_req_t req, fuse_ino_t inode, struct stat* wanted, int to_set, fuse_file_info* info)
    {
        // info is null when the change does not come through an open file; SetAttributes then uses
        // the new file's own handle.
        const std::optional<std::uint64_t> handle = info ? std::optional(info->fh) : std::nullopt;
        Hand(req, Needs::Phone, [=, wanted = *wanted](GalleryFileSystem& fs) {
            fs.SetAttributes(req, inode, wanted, to_set, handle);
        });
    }
    static void OpenFolder(fuse_req_t req, fuse_ino_t inode, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, info = *info](GalleryFileSystem& fs) { fs.OpenFolder(req, inode, info); });
    }
    static void ReadFolder(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, handle = info->fh](GalleryFileSystem& fs) {
            fs.ReadFolder(req, size, offset, handle, false);
        });
    }
    static void ReadFolderPlus(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, handle = info->fh](GalleryFileSystem& fs) {
            fs.ReadFolder(req, size, offset, handle, true);
        });
    }
    static void CloseFolder(fuse_req_t req, fuse_ino_t, fuse_file_info* info)
    {
        Hand(req, Needs::Bookkeeping, [=, handle = info->fh](GalleryFileSystem& fs) { fs.CloseFolder(req, handle); });
    }
    static void Open(fuse_req_t req, fuse_ino_t inode, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, info = *info](GalleryFileSystem& fs) { fs.Open(req, inode, info); });
    }
    static void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, handle = info->fh](GalleryFileSystem& fs) { fs.Read(req, size, offset, handle); });
    }
    static void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, name = std::string(name), info = *info](GalleryFileSystem& fs) {
            fs.Create(req, parent, name, info);
        });
    }
    static void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, data = std::string(data, size), handle = info->fh](GalleryFileSystem& fs) {
            fs.Write(req, data, offset, handle);
        });
    }
    static void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info* info)
    {
        Hand(req, Needs::Phone, [=, handle = info->fh](GalleryFileSystem& fs) { fs.Flush(req, handle); });
    }
    // fsync uploads exactly as flush does; the datasync flag is ignored.
    static void Sync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* info) { Flush(req, 0, info); }
    static void Close(fuse_req_t req, fuse_ino_t, fuse_file_info* info)
    {
        Hand(req, Needs::Bookkeeping, [=, handle = info->fh](GalleryFileSystem& fs) { fs.Close(req, handle); });
    }
    static void MakeFolder(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t)
    {
        Hand(req, Needs::Phone,
             [=, name = std::string(name)](GalleryFileSystem& fs) { fs.MakeFolder(req, parent, name); });
    }
    static void RemoveFile(fuse_req_t req, fuse_ino_t parent, const char* name)
    {
        Hand(req, Needs::Phone,
             [=, name = std::string(name)](GalleryFileSystem& fs) { fs.Remove(req, parent, name, false); });
    }
    static void RemoveFolder(fuse_req_t req, fuse_ino_t parent, const char* name)
    {
        Hand(req, Needs::Phone,
             [=, name = std::string(name)](GalleryFileSystem& fs) { fs.Remove(req, parent, name, true); });
    }
    static void FileSystemStatus(fuse_req_t req, fuse_ino_t)
    {
        Hand(req, Needs::Phone, [=](GalleryFileSystem& fs) { fs.FileSystemStatus(req); });
    }
    // The gallery has no rename: mv copies and deletes, as between two file systems.
    static void Rename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned int)
    {
        fuse_reply_err(req, EXDEV);
    }
    // Nor links, nor special files.
    static void Link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
    static void SymbolicLink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
    static void MakeNode(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EPERM); }
};

const fuse_lowlevel_ops& GalleryFileSystem::Operations()
{
    // Built once on first use; operations left null are answered by libfuse itself.
    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops{};
        ops.init = FuseCallbacks::Init;
        ops.lookup = FuseCallbacks::Lookup;
        ops.forget = FuseCallbacks::Forget;
        ops.forget_multi = FuseCallbacks::ForgetMany;
        ops.getattr = FuseCallbacks::GetAttributes;
        ops.setattr = FuseCallbacks::SetAttributes;
        ops.opendir = FuseCallbacks::OpenFolder;
        ops.readdir = FuseCallbacks::ReadFolder;
        ops.readdirplus = FuseCallbacks::ReadFolderPlus;
        ops.releasedir = FuseCallbacks::CloseFolder;
        ops.open = FuseCallbacks::Open;
        ops.read = FuseCallbacks::Read;
        ops.create = FuseCallbacks::Create;
        ops.write = FuseCallbacks::Write;
        ops.flush = FuseCallbacks::Flush;
        ops.fsync = FuseCallbacks::Sync;
        ops.release = FuseCallbacks::Close;
        ops.mkdir = FuseCallbacks::MakeFolder;
        ops.unlink = FuseCallbacks::RemoveFile;
        ops.rmdir = FuseCallbacks::RemoveFolder;
        ops.statfs = FuseCallbacks::FileSystemStatus;
        ops.rename = FuseCallbacks::Rename;
        ops.link = FuseCallbacks::Link;
        ops.symlink = FuseCallbacks::SymbolicLink;
        ops.mknod = FuseCallbacks::MakeNode;
        return ops;
    }();
    return operations;
}

// The mounting user's ids are reported as the owner of every entry, and they are the only owner
// values SetAttributes accepts.
GalleryFileSystem::GalleryFileSystem(TTesselVistafold& control, RequestQueue& queue)
    : gallery_(control), queue_(queue), owner_(::getuid()), group_(::getgid())
{
}

// ---------------------------------------------------------------------------------
// Inodes and attributes

fuse_ino_t GalleryFileSystem::InodeOf(std::uint32_t code)
{
    return code == RootFolderCode ? FUSE_ROOT_ID : kObjectInodes | code;
}

int GalleryFileSystem::CodeOf(fuse_ino_t inode, std::uint32_t& code) const
{
    if (inode == FUSE_ROOT_ID) {
        code = RootFolderCode;
        return 0;
    }
    // Inode 0x100000007 gives code 7.
    if (inode >= kObjectInodes && inode < kNewFileInodes) {
        code = static_cast<std::uint32_t>(inode & 0xFFFFFFFFu);
        return 0;
    }
    // Any other inode can only be a created file.
    const auto file = new_files_.find(inode);
    if (file == new_files_.end())
        return ENOENT;
    if (!file->second.code)
        return EBUSY;  // still on its way to the phone
    code = *file->second.code;
    return 0;
}

struct stat GalleryFileSystem::Attributes(const MountedObject& object) const
{
    struct stat attributes {};
    attributes.st_ino = InodeOf(object.code);
    attributes.st_mode = object.folder ? kFolderMode : kFileMode;
    // 1 for a folder too: "subfolders unknown", so that find does not count on the number.
    attributes.st_nlink = 1;
    attributes.st_uid = owner_;
    attributes.st_gid = group_;
    attributes.st_size = object.size;
    attributes.st_blksize = kTransferSize;
    // Counted in 512-byte units, rounded up: a 1000-byte file takes 2.
    attributes.st_blocks = (object.size + 511) / 512;
    attributes.st_mtim = attributes.st_ctim = attributes.st_atim = TimeOf(object.date);
    return attributes;
}

struct stat GalleryFileSystem::NewFileAttributes(fuse_ino_t inode, const NewFile& file) const
{
    struct stat attributes {};
    attributes.st_ino = inode;
    attributes.st_mode = kNewFileMode;
    attributes.st_nlink = 1;
    attributes.st_uid = owner_;
    attributes.st_gid = group_;
    attributes.st_blksize = kTransferSize;
    // The size comes from the staged copy while its handle is open; otherwise it stays 0.
    if (const auto open = open_files_.find(file.handle); open != open_files_.end() && open->second.staged)
        attributes.st_size = static_cast<off_t>(open->second.staged->Size());
    attributes.st_blocks = (attributes.st_size + 511) / 512;
    // Not on the phone yet, so no date exists; the current time stands in.
    attributes.st_mtim = attributes.st_ctim = attributes.st_atim = Now();
    return attributes;
}

fuse_entry_param GalleryFileSystem::Entry(const struct stat& attributes) const
{
    fuse_entry_param entry{};
    entry.ino = attributes.st_ino;
    entry.attr = attributes;
    entry.attr_timeout = kKernelKeepsSeconds;
    entry.entry_timeout = kKernelKeepsSeconds;
    return entry;
}

const GalleryFileSystem::NewFile* GalleryFileSystem::PendingNewFile(std::uint32_t folder,
                                                                    const std::string& host_name) const
{
    // Linear search over new files still waiting for upload, matched by folder and host name.
    for (const auto& [inode, file] : new_files_)
        if (!file.code && file.folder == folder && file.host_name == host_name)
            return &file;
    return nullptr;
}

// ---------------------------------------------------------------------------------
// Operations

void GalleryFileSystem::Lookup(fuse_req_t req, fuse_ino_t parent, const std::string& name)
{
    std::uint32_t folder = 0;
    if (const int error = CodeOf(parent, folder))
        return void(fuse_reply_err(req, error));
    // New files are checked before the phone, so a file being written is found under its host name
    // before it exists there.
    for (const auto& [inode, file] : new_files_) {
        if (!file.code && file.folder == folder && file.host_name == name) {
            const fuse_entry_param entry = Entry(NewFileAttributes(inode, file));
            return void(fuse_reply_entry(req, &entry));
        }
    }
    MountedObject object;
    if (const int error = gallery_.Lookup(folder, name, object))
        return void(fuse_reply_err(req, error));
    const fuse_entry_param entry = Entry(Attributes(object));
    fuse_reply_entry(req, &entry);
}

void GalleryFileSystem::GetAttributes(fuse_req_t req, fuse_ino_t inode)
{
    // Once uploaded, the file falls through to CodeOf, which maps its inode to the phone code.
    if (const auto file = new_files_.find(inode); file != new_files_.end() && !file->second.code) {
        const struct stat attributes = NewFileAttributes(inode, file->second);
        return void(fuse_reply_attr(req, &attributes, kKernelKeepsSeconds));
    }
    std::uint32_t code = 0;
    if (const int error = CodeOf(inode, code))
        return void(fuse_reply_err(req, error));
    MountedObject object;
    if (const int error = gallery_.Object(code, object))
        return void(fuse_reply_err(req, error));
    struct stat attributes = Attributes(object);
    // Keeps the inode asked for, since an uploaded new file's inode differs from InodeOf(code).
    attributes.st_ino = inode;
    fuse_reply_attr(req, &attributes, kKernelKeepsSeconds);
}

// The gallery keeps no modes and stamps its own dates: changes of those are taken and
// change nothing, so that cp -p, mv and rsync -t copy without complaint, as onto other
// file systems that keep neither. Owners other than the mount's, and new sizes of files
// already on the phone, are refused.
void GalleryFileSystem::SetAttributes(fuse_req_t req, fuse_ino_t inode, const struct stat& wanted, int to_set,
                                      std::optional<std::uint64_t> handle)
{
    OpenFile* staged = nullptr;
    if (const auto file = new_files_.find(inode); file != new_files_.end() && !file->second.code) {
        // Without a handle in the request, the handle recorded by Create is used; after Close that
        // handle is no longer found.
        const auto open = open_files_.find(handle.value_or(file->second.handle));
        if (open != open_files_.end() && open->second.staged)
            staged = &open->second;
    }
    struct stat current {};
    if (staged) {
        current = NewFileAttributes(inode, new_files_.at(inode));
    } else {
        std::uint32_t code = 0;
        if (const int error = CodeOf(inode, code))
            return void(fuse_reply_err(req, error));
        MountedObject object;
        if (const int error = gallery_.Object(code, object))
            return void(fuse_reply_err(req, error));
        current = Attributes(object);
        current.st_ino = inode;
    }
    // Owner changes are taken only when they change nothing.
    if (((to_set & FUSE_SET_ATTR_UID) && wanted.st_uid != owner_) ||
        ((to_set & FUSE_SET_ATTR_GID) && wanted.st_gid != group_))
        return void(fuse_reply_err(req, EPERM));
    // A size change is applied only to a staged copy: opening a new file with O_TRUNC shrinks it
    // to 0 and marks it changed for the next flush.
    if ((to_set & FUSE_SET_ATTR_SIZE) && wanted.st_size != current.st_size) {
        if (!staged)
            return void(fuse_reply_err(req, EACCES));  // a file on the phone cannot change
        if (const int error = staged->staged->Truncate(wanted.st_size))
            return void(fuse_reply_err(req, error));
        staged->dirty = true;
        current.st_size = wanted.st_size;
    }
    // Mode and time changes fall through here and are answered with the unchanged attributes.
    fuse_reply_attr(req, &current, kKernelKeepsSeconds);
}

// The listing is taken once, at open, so that ReadFolder's offsets index a fixed list across calls
// even if the phone changes meanwhile.
void GalleryFileSystem::OpenFolder(fuse_req_t req, fuse_ino_t inode, fuse_file_info info)
{
    std::uint32_t code = 0;
    if (const int error = CodeOf(inode, code))
        return void(fuse_reply_err(req, error));
    MountedObject folder;
    if (const int error = gallery_.Object(code, folder))
        return void(fuse_reply_err(req, error));
    std::vector<ListedObject> entries;
    if (const int error = gallery_.Entries(code, entries))
        return void(fuse_reply_err(req, error));
    std::vector<Listed> listed;
    listed.push_back({".", Attributes(folder)});
    struct stat above = Attributes(folder);
    // ".." carries the folder's attributes under the parent's inode; a parent of 0 is taken as the
    // root.
    above.st_ino = folder.parent != 0 ? InodeOf(folder.parent) : FUSE_ROOT_ID;
    listed.push_back({"..", above});
    for (const ListedObject& entry : entries)
        listed.push_back({entry.host_name, Attributes(entry.object)});
    // Files still being written appear in the listing before they reach the phone.
    for (const auto& [new_inode, file] : new_files_)
        if (!file.code && file.folder == code)
            listed.push_back({file.host_name, NewFileAttributes(new_inode, file)});
    // One counter serves folder and file handles.
    const std::uint64_t handle = next_handle_++;
    open_folders_[handle] = std::move(listed);
    info.fh = handle;
    fuse_reply_open(req, &info);
}

void GalleryFileSystem::ReadFolder(fuse_req_t req, std::size_t size, off_t offset, std::uint64_t handle, bool plus)
{
    const auto folder = open_folders_.find(handle);
    if (folder == open_folders_.end())
        return void(fuse_reply_err(req, EBADF));
    const std::vector<Listed>& listed = folder->second;
    std::string buffer(size, '\0');
    std::size_t used = 0;
    // The offset is the index of the next entry; a negative one starts at 0.
    for (auto index = static_cast<std::size_t>(std::max<off_t>(offset, 0)); index < listed.size(); ++index) {
        const Listed& item = listed[index];
        // Each entry's offset names the one after it: if entries 0 to 4 fit, the kernel's next
        // call comes with offset 5.
        const auto next = static_cast<off_t>(index + 1);
        std::size_t needed = 0;
        if (plus) {
            fuse_entry_param entry = Entry(item.attributes);
            // In an entry, inode 0 tells the kernel to set up nothing for that name; "." and ".."
            // still carry their attributes.
            if (item.name == "." || item.name == "..")
                entry = fuse_entry_param{.ino = 0, .generation = 0, .attr = item.attributes, .attr_timeout = 0,
                                         .entry_timeout = 0};
            needed = fuse_add_direntry_plus(req, buffer.data() + used, size - used, item.name.c_str(), &entry, next);
        } else {
            needed = fuse_add_direntry(req, buffer.data() + used, size - used, item.name.c_str(), &item.attributes,
                                       next);
        }
        // The add functions report the size needed even when it does not fit. The entry that did
        // not fit opens the next call, and an empty reply ends the listing.
        if (needed > size - used)
            break;
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void GalleryFileSystem::CloseFolder(fuse_req_t req, std::uint64_t handle)
{
    // An unknown handle is simply ignored.
    open_folders_.erase(handle);
    fuse_reply_err(req, 0);
}

void GalleryFileSystem::Open(fuse_req_t req, fuse_ino_t inode, fuse_file_info info)
{
    // A file on the phone cannot be changed in place: written anew, it would be lost if
    // the upload failed.
    if ((info.flags & O_ACCMODE) != O_RDONLY)
        return void(fuse_reply_err(req, EACCES));
    std::uint32_t code = 0;
    if (const int error = CodeOf(inode, code))
        return void(fuse_reply_err(req, error));
    MountedObject object;
    if (const int error = gallery_.Object(code, object))
        return void(fuse_reply_err(req, error));
    if (object.folder)
        return void(fuse_reply_err(req, EISDIR));
    const std::uint64_t handle = next_handle_++;
    // The version is fixed at open, so every read of this handle asks for the same state of the
    // file.
    open_files_[handle] = OpenFile{object.Version(), nullptr, inode, false, code};
    info.fh = handle;
    // keep_cache 0 makes the kernel drop its cached pages at each open, so a file changed on the
    // phone is not read from old pages.
    info.keep_cache = 0;
    fuse_reply_open(req, &info);
}

void GalleryFileSystem::Read(fuse_req_t req, std::size_t size, off_t offset, std::uint64_t handle)
{
    const auto file = open_files_.find(handle);
    if (file == open_files_.end())
        return void(fuse_reply_err(req, EBADF));
    std::string data;
    // A staged file is read from its host copy; a read past its end is cut to the bytes actually
    // read.
    if (file->second.staged) {
        data.resize(size);
        std::size_t read = 0;
        if (const int error = file->second.staged->Read(data.data(), size, offset, read))
            return void(fuse_reply_err(req, error));
        data.resize(read);
    } else if (const int error =
                   gallery_.Read(file->second.version, static_cast<std::uint64_t>(offset), size, data)) {
        return void(fuse_reply_err(req, error));
    }
    fuse_reply_buf(req, data.data(), data.size());
}

void GalleryFileSystem::Create(fuse_req_t req, fuse_ino_t parent, const std::string& name, fuse_file_info info)
{
    std::uint32_t folder = 0;
    if (const int error = CodeOf(parent, folder))
        return void(fuse_reply_err(req, error));
    std::u16string phone_name;
    // The gallery gives the name the phone will store, or an error that goes straight back to the
    // kernel.
    if (const int error = gallery_.NameForNewObject(folder, name, phone_name))
        return void(fuse_reply_err(req, error));
    // Two pending files whose phone names match by SameGalleryName would upload under one name, so
    // the second is refused.
    for (const auto& [inode, file] : new_files_)
        if (!file.code && file.folder == folder && SameGalleryName(file.phone_name, phone_name))
            return void(fuse_reply_err(req, EEXIST));
    int error = 0;
    std::unique_ptr<StagedFile> staged = StagedFile::Create(staging_, error);
    if (!staged)
        return void(fuse_reply_err(req, error));
    const fuse_ino_t inode = kNewFileInodes + next_new_file_++;
    const std::uint64_t handle = next_handle_++;
    open_files_[handle] = OpenFile{{}, std::move(staged), inode, false, std::nullopt};
    // The new file has no code until its first upload succeeds.
    const NewFile& file = new_files_[inode] = NewFile{folder, phone_name, name, handle, std::nullopt};
    info.fh = handle;
    const fuse_entry_param entry = Entry(NewFileAttributes(inode, file));
    fuse_reply_create(req, &entry, &info);
}

void GalleryFileSystem::Write(fuse_req_t req, const std::string& data, off_t offset, std::uint64_t handle)
{
    const auto file = open_files_.find(handle);
    // Files opened from the phone have no staged copy and take no writes.
    if (file == open_files_.end() || !file->second.staged)
        return void(fuse_reply_err(req, EBADF));
    if (const int error = file->second.staged->Write(data.data(), data.size(), offset))
        return void(fuse_reply_err(req, error));
    // Marked so that a flush after an earlier upload uploads again.
    file->second.dirty = true;
    fuse_reply_write(req, data.size());
}

int GalleryFileSystem::Upload(OpenFile& file)
{
    // Any earlier upload of this file is removed before storing. If the removal fails, nothing
    // changes. If the store then fails, both codes stay empty, so the file is pending again and
    // Close forgets it.
    NewFile& destination = new_files_.at(file.inode);
    if (file.code) {
        // Written to again after an upload: what that upload stored goes, this replaces it.
        if (const int error = gallery_.RemoveObject(*file.code))
            return error;
        file.code.reset();
        destination.code.reset();
    }
    MountedObject stored;
    if (const int error = gallery_.StoreFile(destination.folder, destination.phone_name, file.staged->Path(),
                                             file.staged->Size(), stored))
        return error;
    // Setting the code ends the pending state: lookups and listings then reach the file through
    // the gallery.
    file.code = stored.code;
    destination.code = stored.code;
    file.dirty = false;
    return 0;
}

void GalleryFileSystem::Flush(fuse_req_t req, std::uint64_t handle)
{
    const auto file = open_files_.find(handle);
    if (file == open_files_.end())
        return void(fuse_reply_err(req, EBADF));
    OpenFile& open = file->second;
    // Uploads a file never uploaded, or changed since its last upload; a second flush with no
    // writes in between does nothing.
    if (open.staged && (!open.code || open.dirty))
        return void(fuse_reply_err(req, Upload(open)));
    fuse_reply_err(req, 0);
}

void GalleryFileSystem::Close(fuse_req_t req, std::uint64_t handle)
{
    const auto file = open_files_.find(handle);
    if (file != open_files_.end()) {
        // Only files made through Create have an entry in new_files_.
        if (file->second.staged) {
            const auto created = new_files_.find(file->second.inode);
            // A file whose upload failed never was; one that went up stays known under
            // its inode, which the kernel may still use for a while.
            if (created != new_files_.end() && !created->second.code)
                new_files_.erase(created);
            else if (created != new_files_.end())
                created->second.handle = 0;
        }
        open_files_.erase(file);
    }
    fuse_reply_err(req, 0);
}

void GalleryFileSystem::MakeFolder(fuse_req_t req, fuse_ino_t parent, const std::string& name)
{
    std::uint32_t folder = 0;
    if (const int error = CodeOf(parent, folder))
        return void(fuse_reply_err(req, error));
    std::u16string phone_name;
    if (const int error = gallery_.NameForNewObject(folder, name, phone_name))
        return void(fuse_reply_err(req, error));
    MountedObject made;
    if (const int error = gallery_.MakeFolder(folder, phone_name, made))
        return void(fuse_reply_err(req, error));
    const fuse_entry_param entry = Entry(Attributes(made));
    fuse_reply_entry(req, &entry);
}

void GalleryFileSystem::Remove(fuse_req_t req, fuse_ino_t parent, const std::string& name, bool folder_expected)
{
    std::uint32_t folder = 0;
    if (const int error = CodeOf(parent, folder))
        return void(fuse_reply_err(req, error));
    // A name still being uploaded is not on the phone yet and cannot be removed.
    if (PendingNewFile(folder, name))
        return void(fuse_reply_err(req, EBUSY));
    // The gallery decides whether the name matches the kind expected; its error, or 0, is the
    // reply.
    fuse_reply_err(req, gallery_.Remove(folder, name, folder_expected));
}

void GalleryFileSystem::FileSystemStatus(fuse_req_t req)
{
    std::uint64_t free_bytes = 0;
    if (const int error = gallery_.FreeMemory(free_bytes))
        return void(fuse_reply_err(req, error));
    // Counted in bytes; the phone tells its free memory only, so that is the size too.
    struct statvfs status {};
    status.f_bsize = kTransferSize;
    // A fragment size of 1 makes every count a byte: 5,000,000 free bytes give 5,000,000 blocks,
    // total and free.
    status.f_frsize = 1;
    status.f_blocks = status.f_bfree = status.f_bavail = free_bytes;
    status.f_namemax = 255;
    fuse_reply_statfs(req, &status);
}

} // namespace vistafold::mount
