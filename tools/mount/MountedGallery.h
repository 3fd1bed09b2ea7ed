#pragma once
#include "platform/DateTime.h"
#include "tools/mount/BlockCache.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold {
class TTesselVistafold;
}

namespace vistafold::mount {

using MountClock = std::chrono::steady_clock;

// One gallery object as the mount shows it.
struct MountedObject {
    std::uint32_t code = 0;
    std::uint32_t parent = 0;  // 0 for the root, and where the mount has not seen the parent
    std::u16string name;
    std::uint32_t size = 0;
    platform::DateTime date = 0;  // 0 when the phone's date is not a date
    bool folder = false;
    std::vector<std::uint32_t> children;  // of a folder, in the phone's order
    FileVersion Version() const { return {code, size, date}; }
};

// An object in a folder under the file name the mount gives it (MountNames).
struct FolderEntry {
    std::string host_name;
    std::uint32_t code = 0;
};
struct ListedObject {
    std::string host_name;
    MountedObject object;
};

// The gallery as the mount shows it, read through the control and kept: objects by code,
// the files' contents in a BlockCache. What was read more than kFreshFor ago is read again
// when it is next asked for, so a change made on the phone behind the mount's back shows
// after that time; the mount's own changes show at once.
//
// Results are errno values: 0; ENOENT for what is not, or no longer, in the gallery;
// ENOTDIR, EISDIR, EEXIST, ENOTEMPTY, ENOSPC, ENAMETOOLONG or EINVAL for what the gallery
// cannot do, found out before the phone is asked; EIO when the phone did not answer or
// refused. Main thread only, as the control.
class MountedGallery {
public:
    static constexpr std::chrono::seconds kFreshFor{4};
    static constexpr std::size_t kCacheBytes = 2 * 1024 * 1024;

    explicit MountedGallery(TTesselVistafold& control,
                            std::function<MountClock::time_point()> now = [] { return MountClock::now(); });

    int Object(std::uint32_t code, MountedObject& object);
    // The folder's objects under their names, each of them read anew if it is not fresh;
    // an object read during the listing counts as fresh to its end, however long it takes.
    int Entries(std::uint32_t folder, std::vector<ListedObject>& entries);
    // The object a name stands for in a folder (read anew if it is not fresh).
    int Lookup(std::uint32_t folder, std::string_view host_name, MountedObject& object);
    // `size` bytes of the file from `offset`, fewer at its end.
    int Read(const FileVersion& file, std::uint64_t offset, std::size_t size, std::string& data);

    // The gallery name a new object named `host_name` gets in the folder, when it can get
    // one: the name is HostName's own form of a name the phone takes, the folder is a
    // folder, and none of its objects has the name in any letter case.
    int NameForNewObject(std::uint32_t folder, std::string_view host_name, std::u16string& phone_name);
    int MakeFolder(std::uint32_t parent, const std::u16string& phone_name, MountedObject& made);
    // Uploads the file at `local_path` (`size` bytes) as `phone_name`.
    int StoreFile(std::uint32_t folder, const std::u16string& phone_name, const std::string& local_path,
                  std::uint64_t size, MountedObject& stored);
    // A file, or an empty folder, as `rm` and `rmdir` ask for it.
    int Remove(std::uint32_t folder, std::string_view host_name, bool folder_expected);
    int RemoveObject(std::uint32_t code);
    int FreeMemory(std::uint64_t& bytes);

    // Forgets everything read: a phone that answers again may not be the one that left.
    void Forget();

private:
    struct Cached {
        MountedObject object;
        MountClock::time_point read_at;
    };

    bool Fresh(const Cached& cached) const;
    // Reads the object from the phone into the cache (whatever it held).
    int ReadFromPhone(std::uint32_t code, std::uint32_t parent, Cached*& cached);
    // The object, read again if it is not fresh and was read before `read_since`.
    int FreshObject(std::uint32_t code, std::uint32_t parent, Cached*& cached,
                    MountClock::time_point read_since = MountClock::time_point::max());
    // The folder's objects under their names, from what the cache holds of them (objects
    // it does not hold are read); only the folder itself is read again if it is stale.
    int Names(std::uint32_t folder, std::vector<FolderEntry>& entries,
              MountClock::time_point read_since = MountClock::time_point::max());
    void Keep(std::uint32_t parent, const MountedObject& object);
    bool PhoneConnected() const;

    TTesselVistafold& control_;
    std::function<MountClock::time_point()> now_;
    std::map<std::uint32_t, Cached> objects_;
    BlockCache contents_;
    // Files of 0 bytes uploaded through the mount: the phone tells them from empty
    // folders by nothing.
    std::set<std::uint32_t> empty_files_;
};

} // namespace vistafold::mount
