#pragma once
#include "tools/mount/Fuse.h"
#include "tools/mount/MountedGallery.h"
#include "tools/mount/RequestQueue.h"
#include "tools/mount/StagedFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vistafold {
class TTesselVistafold;
}

namespace vistafold::mount {

// The gallery as a file system: each operation turns a kernel request into calls of the
// MountedGallery and its outcome into one answer. The operations run on the main thread
// (RequestQueue hands them over); this object holds their state: the files and folders
// open, and the new files on their way to the phone.
//
// Folders are gallery folders (mode 0755), files gallery objects (mode 0444: the gallery
// cannot change a file in place); a new file is written to a StagedFile and uploaded at the
// flush that close() waits for (not at the release, whose outcome nobody hears), so that a
// failed upload is an error from close(). Renames answer EXDEV, so that mv copies and
// deletes as between two file systems; links answer EPERM.
class GalleryFileSystem {
public:
    GalleryFileSystem(TTesselVistafold& control, RequestQueue& queue);

    // The table to give fuse_session_new, with this object as its user data.
    static const fuse_lowlevel_ops& Operations();

    // After the phone answers again: what was read may not hold any more.
    void ForgetGallery() { gallery_.Forget(); }

private:
    friend struct FuseCallbacks;  // the kernel's side: hands each request over

    struct OpenFile {
        FileVersion version;                 // a file of the phone, open for reading
        std::unique_ptr<StagedFile> staged;  // or a new file being written
        fuse_ino_t inode = 0;
        bool dirty = false;                  // written since the last upload
        std::optional<std::uint32_t> code;   // once uploaded
    };
    // A new file by its inode, from its creation until it is uploaded and closed.
    struct NewFile {
        std::uint32_t folder = 0;
        std::u16string phone_name;
        std::string host_name;
        std::uint64_t handle = 0;  // its OpenFile while open
        std::optional<std::uint32_t> code;
    };
    struct Listed {
        std::string name;
        struct stat attributes {};
    };

    void Lookup(fuse_req_t req, fuse_ino_t parent, const std::string& name);
    void GetAttributes(fuse_req_t req, fuse_ino_t inode);
    void SetAttributes(fuse_req_t req, fuse_ino_t inode, const struct stat& wanted, int to_set,
                       std::optional<std::uint64_t> handle);
    void OpenFolder(fuse_req_t req, fuse_ino_t inode, fuse_file_info info);
    void ReadFolder(fuse_req_t req, std::size_t size, off_t offset, std::uint64_t handle, bool plus);
    void CloseFolder(fuse_req_t req, std::uint64_t handle);
    void Open(fuse_req_t req, fuse_ino_t inode, fuse_file_info info);
    void Read(fuse_req_t req, std::size_t size, off_t offset, std::uint64_t handle);
    void Create(fuse_req_t req, fuse_ino_t parent, const std::string& name, fuse_file_info info);
    void Write(fuse_req_t req, const std::string& data, off_t offset, std::uint64_t handle);
    void Flush(fuse_req_t req, std::uint64_t handle);
    void Close(fuse_req_t req, std::uint64_t handle);
    void MakeFolder(fuse_req_t req, fuse_ino_t parent, const std::string& name);
    void Remove(fuse_req_t req, fuse_ino_t parent, const std::string& name, bool folder);
    void FileSystemStatus(fuse_req_t req);

    // Inodes: 1 is the root folder, phone objects have their code above bit 32, new files
    // a number of their own above bit 33.
    static fuse_ino_t InodeOf(std::uint32_t code);
    int CodeOf(fuse_ino_t inode, std::uint32_t& code) const;
    struct stat Attributes(const MountedObject& object) const;
    struct stat NewFileAttributes(fuse_ino_t inode, const NewFile& file) const;
    fuse_entry_param Entry(const struct stat& attributes) const;
    // Uploads what the handle wrote, in place of what an earlier upload of it stored.
    int Upload(OpenFile& file);
    const NewFile* PendingNewFile(std::uint32_t folder, const std::string& host_name) const;

    MountedGallery gallery_;
    RequestQueue& queue_;
    StagingFolder staging_;
    std::map<std::uint64_t, OpenFile> open_files_;
    std::map<std::uint64_t, std::vector<Listed>> open_folders_;
    std::map<fuse_ino_t, NewFile> new_files_;
    std::uint64_t next_handle_ = 1;
    fuse_ino_t next_new_file_ = 1;
    uid_t owner_;
    gid_t group_;
};

} // namespace vistafold::mount
