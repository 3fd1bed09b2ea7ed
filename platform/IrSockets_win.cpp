// IrDA sockets through Winsock.
#include "platform/IrSockets.h"

#include "platform/WinText.h"

#include <winsock2.h>
#include <af_irda.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vistafold::platform {
namespace {

// Winsock's handles are pointer-sized, but the ones it gives out fit the 32-bit integers
// in which the rest of the system keeps a socket.
SOCKET Handle(int socket)
{
    // The detour through unsigned int zero-extends rather than sign-extends, so the SOCKET gets
    // back exactly the 32 bits the int holds.
    return static_cast<SOCKET>(static_cast<unsigned int>(socket));
}

int Result(int winsock_result)
{
    // Any result other than SOCKET_ERROR becomes 0; the reason for a failure is left for
    // IrLastError to read.
    return winsock_result == SOCKET_ERROR ? kIrSocketError : 0;
}

} // namespace

std::string IrdaNeighbourhoodDirectory()
{
    return {};  // real infrared: no loopback neighbourhood
}

std::string TrustedIrdaNeighbourhood()
{
    return {};
}

int IrStartup(std::uint16_t version)
{
    WSADATA data;
    // WSAStartup's own error code is returned as it is, 0 on success; the WSADATA it fills is
    // dropped.
    return ::WSAStartup(version, &data);
}

void IrCleanup()
{
    ::WSACleanup();
}

int IrOpenSocket()
{
    const SOCKET handle = ::socket(AF_IRDA, SOCK_STREAM, 0);
    // A handle above INT_MAX is reported as invalid because the caller's int could not hold it.
    if (handle == INVALID_SOCKET || handle > static_cast<SOCKET>(INT_MAX))
        return kInvalidIrSocket;
    return static_cast<int>(handle);
}

int IrGetOption(int socket, int level, int option, void* buffer, int& length)
{
    // length is in and out: the buffer's size on entry and the bytes written on return.
    return Result(::getsockopt(Handle(socket), level, option, static_cast<char*>(buffer), &length));
}

int IrConnect(int socket, const IrSocketAddress& address)
{
    SOCKADDR_IRDA peer{};
    peer.irdaAddressFamily = static_cast<u_short>(address.family);
    std::memcpy(peer.irdaDeviceID, address.device_id, sizeof peer.irdaDeviceID);
    // The copy is bounded by the smaller of the two arrays, and the last byte is then forced to
    // zero, so the name is terminated even when the source fills its whole array.
    std::memcpy(peer.irdaServiceName, address.service_name,
                std::min(sizeof peer.irdaServiceName, sizeof address.service_name));
    peer.irdaServiceName[sizeof peer.irdaServiceName - 1] = '\0';
    return Result(::connect(Handle(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer));
}

int IrReadableBytes(int socket, unsigned long& count)
{
    u_long available = 0;
    // count is written only on success and left untouched on failure.
    if (::ioctlsocket(Handle(socket), FIONREAD, &available) == SOCKET_ERROR)
        return kIrSocketError;
    count = available;
    return 0;
}

int IrSetNonBlocking(int socket, bool non_blocking)
{
    u_long mode = non_blocking ? 1 : 0;
    return Result(::ioctlsocket(Handle(socket), FIONBIO, &mode));
}

bool IrWaitReadable(int socket, int timeout_ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Handle(socket), &readable);
    // Example: 2500 ms becomes 2 seconds and 500000 microseconds.
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores select's first argument; a timeout and an error both give false, so only a
    // ready socket gives true.
    return ::select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

bool IrWaitWritable(int socket, int timeout_ms)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(Handle(socket), &writable);
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return ::select(0, nullptr, &writable, nullptr, &timeout) > 0;
}

long IrReceive(int socket, void* buffer, std::size_t length)
{
    // recv takes an int, so larger requests are clamped to INT_MAX; a result of 0 on a stream
    // socket means the peer closed.
    const int n = ::recv(Handle(socket), static_cast<char*>(buffer), static_cast<int>(std::min<std::size_t>(length, INT_MAX)), 0);
    return n == SOCKET_ERROR ? kIrSocketError : n;
}

long IrSend(int socket, std::string_view bytes)
{
    const int n = ::send(Handle(socket), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
    // A send that would block reports 0 bytes sent instead of an error, so the caller can wait
    // with IrWaitWritable and try again.
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    return n == SOCKET_ERROR ? kIrSocketError : n;
}

int IrClose(int socket)
{
    return Result(::closesocket(Handle(socket)));
}

int IrLastError()
{
    return ::WSAGetLastError();
}

std::string IrLastErrorText()
{
    // Reads the thread's last Winsock error, so it must be called before another Winsock call
    // replaces it.
    return SystemErrorText(static_cast<DWORD>(::WSAGetLastError()));
}

} // namespace vistafold::platform
