// The loopback neighbourhood: Linux has no IrDA sockets, so devices in range are the
// subdirectories of one directory, and a device's services are Unix stream sockets in it.
#include "platform/IrSockets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

int Fail(int error)
{
    last_error = error;
    return kIrSocketError;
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

std::string ReadAnnouncedName(const std::filesystem::path& device)
{
    std::ifstream file(device / "name", std::ios::binary);
    std::string name(kIrdaDeviceNameSize - 1, '\0');
    file.read(name.data(), static_cast<std::streamsize>(name.size()));
    name.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return name;
}

int EnumerateDevices(void* buffer, int& length)
{
    if (length < static_cast<int>(kIrdaDeviceListHeader))
        return Fail(EFAULT);
    namespace fs = std::filesystem;
    std::vector<std::string> devices;
    std::error_code error;
    for (fs::directory_iterator it(IrdaNeighbourhoodDirectory(), error), end; !error && it != end;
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
        const std::string announced = ReadAnnouncedName(fs::path(IrdaNeighbourhoodDirectory()) / devices[i]);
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
    const std::string path = IrdaNeighbourhoodDirectory() + "/" + DeviceDirectoryName(record) + "/ias/" +
                             std::string(class_name) + "/" + std::string(attribute);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Fail(errno);
    return 0;
}

} // namespace

std::string IrdaNeighbourhoodDirectory()
{
    if (const char* dir = std::getenv("VISTAFOLD_IRDA_DIR"); dir && *dir)
        return dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/vistafold-irda";
    return "/tmp/vistafold-irda-" + std::to_string(::getuid());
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
    const std::string services =
        IrdaNeighbourhoodDirectory() + "/" + DeviceDirectoryName(address.device_id) + "/service";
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

} // namespace vistafold::platform
