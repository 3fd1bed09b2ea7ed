#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The IrDA stream sockets that infrared discovery and the infrared link use, with the
// shapes of the Windows socket interface. Windows reaches real IrDA through Winsock; on
// Linux the devices "in range" are those announced in a loopback neighbourhood, a
// directory that any program can join (see IrdaNeighbourhoodDirectory).
namespace vistafold::platform {

constexpr int kIrdaAddressFamily = 26;
constexpr int kIrdaOptionLevel = 255;
constexpr int kIrdaEnumerateDevices = 16;   // option value: a device list
constexpr int kIrdaInformationQuery = 18;   // option value: an information-service query record
constexpr int kInvalidIrSocket = -1;
constexpr int kIrSocketError = -1;

// Device list of kIrdaEnumerateDevices: a 32-bit count, then one entry per device.
constexpr std::size_t kIrdaDeviceListHeader = 4;
constexpr std::size_t kIrdaDeviceEntrySize = 29;  // identifier 4, name 22, hints 2, character set 1
constexpr std::size_t kIrdaDeviceNameOffset = 4;
constexpr std::size_t kIrdaDeviceNameSize = 22;
constexpr std::size_t kIrdaMaxListedDevices = 10;

// Information-service query record of kIrdaInformationQuery.
constexpr std::size_t kIrdaQueryRecordSize = 1356;
constexpr std::size_t kIrdaQueryClassOffset = 4;      // zero-terminated, at most 63 characters
constexpr std::size_t kIrdaQueryClassSize = 64;
constexpr std::size_t kIrdaQueryAttributeOffset = 68; // zero-terminated, at most 255 characters
constexpr std::size_t kIrdaQueryAttributeSize = 256;

// An IrDA socket address: the family, the device identifier and a zero-terminated
// service name. 32 bytes, laid out as the Windows socket interface expects.
struct IrSocketAddress {
    std::uint16_t family = kIrdaAddressFamily;
    std::uint8_t device_id[4] = {};
    char service_name[25] = {};
};
static_assert(sizeof(IrSocketAddress) == 32);

// Start-up and shut-down of the socket interface (version 0x0101 is 1.1); 0 on success,
// else an error number.
int IrStartup(std::uint16_t version);
void IrCleanup();

// A stream socket of kIrdaAddressFamily; kInvalidIrSocket on failure. Never 0, which
// callers use for "no socket".
int IrOpenSocket();
// Reads an option of level kIrdaOptionLevel into `buffer`; `length` is the buffer's size
// on the way in and the bytes filled on the way out. 0 or kIrSocketError.
int IrGetOption(int socket, int level, int option, void* buffer, int& length);
// Connects to the service of the device named in `address`. 0 or kIrSocketError.
int IrConnect(int socket, const IrSocketAddress& address);
// Bytes that can be read at once. 0 or kIrSocketError.
int IrReadableBytes(int socket, unsigned long& count);
int IrSetNonBlocking(int socket, bool non_blocking);
// Blocks until bytes (or the peer's end) can be read, or `timeout_ms` passed. True when
// the socket became readable; a closed peer makes it readable with nothing to read.
bool IrWaitReadable(int socket, int timeout_ms);
// Blocks until the socket has room for more bytes to send (or its peer has gone), or
// `timeout_ms` passed. True when a send can go on.
bool IrWaitWritable(int socket, int timeout_ms);
// Counts of bytes, or kIrSocketError. A send to a peer that has gone raises no signal; a
// send on a non-blocking socket that has no room takes nothing and returns 0.
long IrReceive(int socket, void* buffer, std::size_t length);
long IrSend(int socket, std::string_view bytes);
int IrClose(int socket);
// The error number of the calling thread's last failed call, and the same in words for
// a user (on Linux, what is wrong with the neighbourhood when that was the cause).
int IrLastError();
std::string IrLastErrorText();

// Linux only: the directory of the loopback neighbourhood. $VISTAFOLD_IRDA_DIR, else
// $XDG_RUNTIME_DIR/vistafold-irda, else /tmp/vistafold-irda-<uid>. Each device in range
// is a subdirectory named by its identifier as 8 lower-case hex digits, holding `name`
// (the announced name), `ias/<class>/<attribute>` (a present file answers that query)
// and `service/<service name>` (a Unix stream socket that connecting reaches).
std::string IrdaNeighbourhoodDirectory();
// Linux only: the same directory once it is safe to use, made (mode 0700) when missing.
// It must be a folder of this user's own that no other account can write to, and a
// default one must not be a symbolic link; a folder named in VISTAFOLD_IRDA_DIR may be
// reached through one. Otherwise throws vistafold::Exception saying what is wrong: any
// account that could write there could announce a "phone" that receives this user's
// requests and uploads.
std::string TrustedIrdaNeighbourhood();

} // namespace vistafold::platform
