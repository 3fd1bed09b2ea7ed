#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace vistafold::mount {

// A folder of this user's alone (mode 0700) for the files written through the mount
// before they go to the phone: in the user's runtime folder ($XDG_RUNTIME_DIR), else in
// the system's temporary folder. Removed with everything in it when it goes.
class StagingFolder {
public:
    StagingFolder();  // throws std::runtime_error
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// One file written through the mount, held in the staging folder under a name of its own
// (never the phone's) until it is uploaded; removed when it goes. Results are errno
// values, 0 for success.
class StagedFile {
public:
    static std::unique_ptr<StagedFile> Create(const StagingFolder& folder, int& error);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int Write(const char* data, std::size_t size, off_t offset);
    int Read(char* data, std::size_t size, off_t offset, std::size_t& read);
    int Truncate(off_t size);
    std::uint64_t Size() const;
    // Where the whole file can be read by name (for the upload).
    const std::string& Path() const { return path_; }

private:
    StagedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

} // namespace vistafold::mount
