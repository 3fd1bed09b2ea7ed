#include "platform/FileBytes.h"

#include <atomic>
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

} // namespace

bool FileExists(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void ReadFileBytes(const std::string& path, std::string& bytes)
{
    bytes.clear();
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        Fail("Cannot open", path, errno);
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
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

std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        Fail("Cannot create", path, EISDIR);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryNameBeside(path);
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
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        give_up("Cannot create", errno);
}

} // namespace vistafold::platform
