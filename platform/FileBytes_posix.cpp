#include "platform/FileBytes.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistafold::platform {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int error)
{
    throw FileError(std::string(what) + " \"" + path + "\": " + std::strerror(error));
}

// Closes the descriptor on every way out, so that a throw leaks nothing.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports the error that a delayed write may only show here.
    int Close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::string TemporaryNameBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".vf-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// What a file of this kind is, for a reader that takes regular files only; empty for one.
std::string KindProblem(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a named pipe"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "of another kind";
    return std::string("not a regular file (") + kind + ")";
}

// Open for reading without waiting (a named pipe with no writer would block the open, a
// device may), then only a regular file is taken, and reads on it block as usual.
Descriptor OpenRegularFile(const std::string& path)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        const int error = errno;
        // A socket cannot be opened at all: say what it is rather than the bare error.
        struct stat info{};
        if (::stat(path.c_str(), &info) == 0 && !KindProblem(info.st_mode).empty())
            throw FileError("Cannot open \"" + path + "\": " + KindProblem(info.st_mode));
        Fail("Cannot open", path, error);
    }
    struct stat info{};
    if (::fstat(file.Get(), &info) != 0)
        Fail("Cannot open", path, errno);
    if (const std::string problem = KindProblem(info.st_mode); !problem.empty())
        throw FileError("Cannot open \"" + path + "\": " + problem);
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        Fail("Cannot open", path, errno);
    return file;
}

void ReadInto(const std::string& path, std::string& bytes, std::size_t limit)
{
    bytes.clear();
    const Descriptor file = OpenRegularFile(path);
    char buffer[65536];
    while (bytes.size() < limit) {
        const ssize_t count = ::read(file.Get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (count == 0)
            return;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot read", path, errno);
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// Where the bytes for `path` go: the file a symbolic link names (the link stays), else
// `path` itself. A link to nothing is refused.
std::string WriteTarget(const std::string& path)
{
    struct stat link{};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        const int error = errno;
        throw FileError("Cannot create \"" + path + "\": " +
                        (error == ENOENT ? std::string("a symbolic link to a file that does not exist")
                                         : std::string(std::strerror(error))));
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

} // namespace

bool FileExists(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string UnreadableFileReason(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    return KindProblem(info.st_mode);
}

void ReadFileBytes(const std::string& path, std::string& bytes)
{
    ReadInto(path, bytes, std::string::npos);
}

std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

std::string ReadFileStart(const std::string& path, std::size_t limit)
{
    std::string bytes;
    ReadInto(path, bytes, limit);
    return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes)
{
    const std::string target = WriteTarget(path);
    struct stat existing{};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode))
        Fail("Cannot create", path, EISDIR);
    // A device, a named pipe or a socket is no file to replace (the name of /dev/null
    // would become a plain file).
    if (replacing && !KindProblem(existing.st_mode).empty())
        throw FileError("Cannot create \"" + path + "\": " + KindProblem(existing.st_mode));
    // A file the user may not write to stays as it is, as it would for a write into it.
    if (replacing && ::access(target.c_str(), W_OK) != 0)
        Fail("Cannot create", path, errno);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryNameBeside(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            Fail("Cannot create", path, errno);
    }
    if (fd < 0)
        Fail("Cannot create", path, EEXIST);

    Descriptor file(fd);
    const auto give_up = [&](const char* what, int error) {
        ::unlink(temporary.c_str());
        Fail(what, path, error);
    };
    // The replaced file's permissions, so that a private file stays private, and its
    // group where the user may give it. Both are kept as far as the file system can:
    // one without owners or modes takes the file as it comes.
    if (replacing) {
        [[maybe_unused]] const int group_kept = ::fchown(file.Get(), static_cast<uid_t>(-1), existing.st_gid);
        [[maybe_unused]] const int mode_kept = ::fchmod(file.Get(), existing.st_mode & 01777);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            give_up("Cannot write", errno);
        }
        written += static_cast<std::size_t>(count);
    }
    // The name must never point at a file whose data has not reached the disk.
    if (::fsync(file.Get()) != 0)
        give_up("Cannot write", errno);
    if (file.Close() != 0)
        give_up("Cannot write", errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        give_up("Cannot create", errno);
}

} // namespace vistafold::platform
