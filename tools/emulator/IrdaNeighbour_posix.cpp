#include "tools/emulator/IrdaNeighbour.h"

#include "platform/IrSockets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vistafold::emulator {
namespace {

namespace fs = std::filesystem;

constexpr char kService[] = "Nokia:PhoNet";

std::runtime_error SystemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The address of a socket in `directory`, reached through the directory's descriptor:
// the neighbourhood's path may be longer than a socket address holds. -1 on failure.
int OpenDirectory(const fs::path& directory)
{
    return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

sockaddr_un AddressIn(int directory, const char* name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", directory, name);
    return address;
}

// A directory left behind by a device whose program ended without cleaning up: nobody
// listens on its service any more.
bool IsStale(const fs::path& device)
{
    const int dir = OpenDirectory(device / "service");
    if (dir < 0)
        return true;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressIn(dir, kService);
    const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    ::close(dir);
    return !answered;
}

} // namespace

IrdaNeighbour::IrdaNeighbour(IrdaAnnouncement announcement)
{
    // The neighbourhood this process sees passes the same checks as discovery does: a
    // phone announced where other accounts can reach it would serve them.
    const fs::path neighbourhood = announcement.directory.empty() ? fs::path(platform::TrustedIrdaNeighbourhood())
                                                                  : fs::path(announcement.directory);
    char id[9];
    std::snprintf(id, sizeof id, "%08x", announcement.device_id);
    const fs::path device = neighbourhood / id;
    std::error_code error;
    const bool made = fs::create_directories(neighbourhood, error);
    if (error)
        throw std::runtime_error("cannot make the infrared neighbourhood " + neighbourhood.string() + ": " +
                                 error.message());
    // Private to this user: a device that any account could announce would be a way to
    // hand the computer's side a phone it did not choose.
    if (made)
        fs::permissions(neighbourhood, fs::perms::owner_all, fs::perm_options::replace, error);
    if (fs::exists(device, error)) {
        if (!IsStale(device))
            throw std::runtime_error("infrared device " + std::string(id) + " is already announced in " +
                                     neighbourhood.string());
        fs::remove_all(device, error);
    }
    fs::create_directories(device / "service", error);
    if (error)
        throw std::runtime_error("cannot announce infrared device " + device.string() + ": " + error.message());
    device_directory_ = device.string();
    try {
        std::ofstream(device / "name", std::ios::binary) << announcement.name;
        if (announcement.answers_query) {
            fs::create_directories(device / "ias" / "IrDA:IrCOMM");
            std::ofstream(device / "ias" / "IrDA:IrCOMM" / "Parameters");
        }
        if (announcement.offers_service) {
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (listener_ < 0)
                throw SystemError("socket");
            const int dir = OpenDirectory(device / "service");
            if (dir < 0)
                throw SystemError("cannot open " + (device / "service").string());
            const sockaddr_un address = AddressIn(dir, kService);
            const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(dir);
            if (bound != 0 || ::listen(listener_, 8) != 0)
                throw SystemError("cannot listen on " + (device / "service" / kService).string());
        }
    } catch (...) {
        if (listener_ >= 0)
            ::close(listener_);
        fs::remove_all(device, error);
        throw;
    }
}

IrdaNeighbour::~IrdaNeighbour()
{
    if (listener_ >= 0)
        ::close(listener_);
    std::error_code error;
    fs::remove_all(device_directory_, error);
}

int IrdaNeighbour::Accept()
{
    if (listener_ < 0)
        return -1;
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
}

void IrdaNeighbour::RefuseConnections()
{
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

} // namespace vistafold::emulator
