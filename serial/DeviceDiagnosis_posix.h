#pragma once
// What stands between a user and a serial device on Linux, found out the way the system
// tells it (device modes and groups, lock files, /proc), and said in words that tell the
// user what to do. The serial port's POSIX half and the device listing use it.
#include <optional>
#include <string>
#include <sys/types.h>

namespace vistafold::serial_detail {

// A path of the system's device folders (/dev, /sys, /run): below $VISTAFOLD_DEVICE_ROOT
// when that is set, so that tests can lay out devices of their own.
std::string SystemPath(const std::string& absolute_path);

// A process that holds a device.
struct DeviceHolder {
    int pid = 0;
    std::string program;  // its name as the system shows it; empty when not known
};

// The live process, other than this one, whose lock file (LCK..ttyUSB0 in /run/lock or
// /var/lock) claims the device; stale lock files do not count.
std::optional<DeviceHolder> LockFileHolder(const std::string& device);
// Who holds the device: its lock file, else the process holding the advisory lock on it
// (/proc/locks), else a process that has it open (/proc/*/fd, as far as this user may
// look). Nothing when the system does not tell.
std::optional<DeviceHolder> FindDeviceHolder(const std::string& device);

// What decides whether a user may open a device.
struct AccessFacts {
    mode_t mode = 0;         // the device's permission bits
    bool is_owner = false;   // the user owns the device
    std::string group;       // the device's group, by name (the number when it has none)
    bool in_group = false;   // this process has the group
    bool listed_in_group = false;  // the user is a member by the group database, maybe
                                   // since a login that this process predates
    std::string user;        // the user's name
};
AccessFacts AccessFactsOf(const std::string& device);
// Why opening failed with "permission denied", and what to do about it.
std::string PermissionAdvice(const std::string& device, const AccessFacts& facts);

// Why opening `device` failed with errno `error` (after the open itself: ENOTTY for "not
// a terminal", EWOULDBLOCK for "locked by another"), and what to do about it.
std::string ExplainOpenFailure(const std::string& device, int error);

} // namespace vistafold::serial_detail
