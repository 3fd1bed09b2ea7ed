// The loopback neighbourhood: Linux has no IrDA sockets, so devices in range are the
// subdirectories of one directory, and a device's services are Unix stream sockets in it.
#include "platform/IrSockets.h"

#include "platform/Exception.h"
#include "platform/FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vistafold::platform {
namespace {

thread_local int last_error = 0;
thread_local std::string last_error_text;

int Fail(int error, std::string text = {})
{
    last_error = error;
    last_error_text = text.empty() ? std::strerror(error) : std::move(text);
    return kIrSocketError;
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Where the neighbourhood is, and whether the user named it.
struct NeighbourhoodPlace {
    std::string directory;
    bool named_by_user = false;
};

NeighbourhoodPlace FindNeighbourhood()
{
    if (const char* dir = std::getenv("VISTAFOLD_IRDA_DIR"); dir && *dir)
        return {dir, true};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return {std::string(runtime) + "/vistafold-irda", false};
    return {"/tmp/vistafold-irda-" + std::to_string(::getuid()), false};
}

// Why other accounts could reach into the neighbourhood (announce a "phone" that gets
// this user's requests and uploads, or take the user's own devices away); empty when
// they cannot. A folder named by the user may be reached through a symbolic link; a
// default one, in a folder that every account can write to, may not: whoever made the
// link decides where it leads.
std::string NeighbourhoodProblem(const NeighbourhoodPlace& place)
{
    struct stat info {};
    if (::lstat(place.directory.c_str(), &info) != 0)
        return "cannot be read: " + std::string(std::strerror(errno));
    if (S_ISLNK(info.st_mode)) {
        if (!place.named_by_user)
            return "is a symbolic link";
        if (::stat(place.directory.c_str(), &info) != 0)
            return "is a symbolic link to nothing: " + std::string(std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != ::geteuid())
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return "can be written by other users (mode " + ModeText(info.st_mode) + ")";
    return {};
}

bool IsDeviceDirectoryName(const std::string& name)
{
    return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string DeviceDirectoryName(const std::uint8_t id[4])
{
    char name[9];
    std::snprintf(name, sizeof name, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    return name;
}

// A name from a peer's record becomes one path component, never a way out of the
// device's directory.
bool IsSafeComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The zero-terminated text at `offset` of a record, at most `size` bytes.
std::string_view TextAt(const unsigned char* record, std::size_t offset, std::size_t size)
{
    const auto* start = reinterpret_cast<const char*>(record + offset);
    return {start, strnlen(start, size)};
}

// Whatever a device's `name` is, reading it never blocks discovery (a FIFO, a device)
// and never takes more than the list holds; a name that cannot be read is empty.
std::string ReadAnnouncedName(const std::filesystem::path& device)
{
    try {
        return ReadFileStart((device / "name").string(), kIrdaDeviceNameSize - 1);
    } catch (const FileError&) {
        return {};
    }
}

// The neighbourhood's folder, or the reason it may not be used in the thread's last error.
std::optional<std::string> CheckedNeighbourhood()
{
    try {
        return TrustedIrdaNeighbourhood();
    } catch (const Exception& e) {
        Fail(EACCES, e.what());
        return std::nullopt;
    }
}

int EnumerateDevices(void* buffer, int& length)
{
    if (length < static_cast<int>(kIrdaDeviceListHeader))
        return Fail(EFAULT);
    const auto neighbourhood = CheckedNeighbourhood();
    if (!neighbourhood)
        return kIrSocketError;
    namespace fs = std::filesystem;
    std::vector<std::string> devices;
    std::error_code error;
    for (fs::directory_iterator it(*neighbourhood, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (IsDeviceDirectoryName(name) && it->is_directory(error))
            devices.push_back(name);
    }
    std::sort(devices.begin(), devices.end());
    const std::size_t room = (static_cast<std::size_t>(length) - kIrdaDeviceListHeader) / kIrdaDeviceEntrySize;
    devices.resize(std::min({devices.size(), kIrdaMaxListedDevices, room}));

    auto* out = static_cast<unsigned char*>(buffer);
    const auto count = static_cast<std::uint32_t>(devices.size());
    std::memcpy(out, &count, sizeof count);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        unsigned char* entry = out + kIrdaDeviceListHeader + i * kIrdaDeviceEntrySize;
        std::memset(entry, 0, kIrdaDeviceEntrySize);
        const unsigned long id = std::strtoul(devices[i].c_str(), nullptr, 16);
        for (int b = 0; b < 4; ++b)
            entry[b] = static_cast<unsigned char>(id >> (24 - 8 * b));
        const std::string announced = ReadAnnouncedName(fs::path(*neighbourhood) / devices[i]);
        std::memcpy(entry + kIrdaDeviceNameOffset, announced.data(), announced.size());
    }
    length = static_cast<int>(kIrdaDeviceListHeader + devices.size() * kIrdaDeviceEntrySize);
    return 0;
}

int QueryInformation(void* buffer, int length)
{
    if (length < static_cast<int>(kIrdaQueryAttributeOffset + kIrdaQueryAttributeSize))
        return Fail(EFAULT);
    const auto* record = static_cast<const unsigned char*>(buffer);
    const std::string_view class_name = TextAt(record, kIrdaQueryClassOffset, kIrdaQueryClassSize);
    const std::string_view attribute = TextAt(record, kIrdaQueryAttributeOffset, kIrdaQueryAttributeSize);
    if (!IsSafeComponent(class_name) || !IsSafeComponent(attribute))
        return Fail(EINVAL);
    const auto neighbourhood = CheckedNeighbourhood();
    if (!neighbourhood)
        return kIrSocketError;
    const std::string path = *neighbourhood + "/" + DeviceDirectoryName(record) + "/ias/" +
                             std::string(class_name) + "/" + std::string(attribute);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Fail(errno);
    return 0;
}

} // namespace

std::string IrdaNeighbourhoodDirectory()
{
    return FindNeighbourhood().directory;
}

std::string TrustedIrdaNeighbourhood()
{
    const NeighbourhoodPlace place = FindNeighbourhood();
    // Made by us, it is ours: nobody can have put anything in it yet.
    if (::mkdir(place.directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw Exception("the infrared neighbourhood " + place.directory +
                        " cannot be made: " + std::strerror(errno));
    if (const std::string problem = NeighbourhoodProblem(place); !problem.empty())
        throw Exception("the infrared neighbourhood " + place.directory + " " + problem +
                        (place.named_by_user ? "" : "; remove it, or name a folder of your own in VISTAFOLD_IRDA_DIR"));
    return place.directory;
}

int IrStartup(std::uint16_t /*version*/)
{
    return 0;
}

void IrCleanup() {}

int IrOpenSocket()
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(errno);
    if (fd == 0) {
        // 0 means "no socket" to the callers; a process started without standard input
        // can be given it.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        const int error = errno;
        ::close(fd);
        if (moved < 0)
            return Fail(error);
        fd = moved;
    }
    return fd;
}

int IrGetOption(int socket, int level, int option, void* buffer, int& length)
{
    if (socket <= 0)
        return Fail(EBADF);
    if (level != kIrdaOptionLevel)
        return Fail(ENOPROTOOPT);
    switch (option) {
    case kIrdaEnumerateDevices:
        return EnumerateDevices(buffer, length);
    case kIrdaInformationQuery:
        return QueryInformation(buffer, length);
    default:
        return Fail(ENOPROTOOPT);
    }
}

int IrConnect(int socket, const IrSocketAddress& address)
{
    if (address.family != kIrdaAddressFamily)
        return Fail(EAFNOSUPPORT);
    const std::string_view service(address.service_name, strnlen(address.service_name, sizeof address.service_name));
    if (!IsSafeComponent(service))
        return Fail(EINVAL);
    // The service directory is reached through a descriptor, so that a neighbourhood with
    // a long path still fits the short socket address.
    const auto neighbourhood = CheckedNeighbourhood();
    if (!neighbourhood)
        return kIrSocketError;
    const std::string services = *neighbourhood + "/" + DeviceDirectoryName(address.device_id) + "/service";
    const int dir = ::open(services.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Fail(errno);
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    std::snprintf(peer.sun_path, sizeof peer.sun_path, "/proc/self/fd/%d/%.*s", dir, static_cast<int>(service.size()),
                  service.data());
    const int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    const int error = errno;
    ::close(dir);
    return result == 0 ? 0 : Fail(error);
}

int IrReadableBytes(int socket, unsigned long& count)
{
    int available = 0;
    if (::ioctl(socket, FIONREAD, &available) != 0)
        return Fail(errno);
    count = static_cast<unsigned long>(std::max(available, 0));
    return 0;
}

int IrSetNonBlocking(int socket, bool non_blocking)
{
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0)
        return Fail(errno);
    const int wanted = non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) != 0)
        return Fail(errno);
    return 0;
}

bool IrWaitReadable(int socket, int timeout_ms)
{
    pollfd watched{socket, POLLIN, 0};
    return ::poll(&watched, 1, std::max(timeout_ms, 0)) > 0;
}

bool IrWaitWritable(int socket, int timeout_ms)
{
    pollfd watched{socket, POLLOUT, 0};
    return ::poll(&watched, 1, std::max(timeout_ms, 0)) > 0;
}

long IrReceive(int socket, void* buffer, std::size_t length)
{
    const ssize_t n = ::recv(socket, buffer, length, 0);
    return n < 0 ? Fail(errno) : static_cast<long>(n);
}

long IrSend(int socket, std::string_view bytes)
{
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return n < 0 ? Fail(errno) : static_cast<long>(n);
}

int IrClose(int socket)
{
    return ::close(socket) == 0 ? 0 : Fail(errno);
}

int IrLastError()
{
    return last_error;
}

std::string IrLastErrorText()
{
    return last_error_text;
}

} // namespace vistafold::platform
