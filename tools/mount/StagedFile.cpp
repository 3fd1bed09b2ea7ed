/*
 * Holds files written through the mount on local disk until they are uploaded, reporting errno
 * values rather than throwing, except when the folder cannot be made. StagingFolder makes a
 * private directory and removes it with everything in it when it goes. StagedFile::Create opens a
 * uniquely named file in that folder for positional reads and writes.
 */
#include "tools/mount/StagedFile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vistafold::mount {
namespace {

std::string StagingParent()
{
    // The runtime folder is the user's own and is emptied when the user's last session
    // ends; the temporary folder is shared, which the private folder below makes safe.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat status {};
        // The runtime folder is used only if its path is absolute, it is a directory and it
        // belongs to this user; otherwise the temporary folder is used.
        if (::stat(runtime, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid())
            return runtime;
    }
    return std::filesystem::temp_directory_path().string();
}

} // namespace

StagingFolder::StagingFolder()
{
    // mkdtemp replaces the six X characters inside pattern's own buffer, so pattern ends up
    // holding the real path.
    std::string pattern = StagingParent() + "/vistafold-mount-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)  // mode 0700
        throw std::runtime_error("cannot make a folder for files on their way to the phone in " + StagingParent() +
                                 ": " + std::generic_category().message(errno));
    path_ = std::move(pattern);
}

StagingFolder::~StagingFolder()
{
    // Errors from the removal are dropped so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<StagedFile> StagedFile::Create(const StagingFolder& folder, int& error)
{
    std::string path = folder.Path() + "/upload-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600, a name nobody else has
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // error is set to 0 on success, so the caller can rely on it either way.
    error = 0;
    return std::unique_ptr<StagedFile>(new StagedFile(std::move(path), fd));
}

StagedFile::~StagedFile()
{
    ::close(fd_);
    ::unlink(path_.c_str());
}

int StagedFile::Write(const char* data, std::size_t size, off_t offset)
{
    // pwrite may write fewer bytes than asked: for 8192 bytes at offset 0 with 4096 written, the
    // next pass writes the other 4096 at offset 4096. EINTR retries the same call.
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, data, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return 0;
}

int StagedFile::Read(char* data, std::size_t size, off_t offset, std::size_t& read)
{
    read = 0;
    while (read < size) {
        const ssize_t got = ::pread(fd_, data + read, size - read, offset + static_cast<off_t>(read));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A result of 0 means end of file. For a 100-byte file, asking for 4096 bytes at offset 0
        // gives read = 100 and still returns 0.
        if (got == 0)
            break;
        read += static_cast<std::size_t>(got);
    }
    return 0;
}

int StagedFile::Truncate(off_t size)
{
    return ::ftruncate(fd_, size) == 0 ? 0 : errno;
}

std::uint64_t StagedFile::Size() const
{
    struct stat status {};
    // If fstat fails, the size reads as 0, the same as an empty file.
    if (::fstat(fd_, &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

} // namespace vistafold::mount
