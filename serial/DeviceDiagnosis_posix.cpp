/*
 * Turns the errno from a failed open of a serial device on a POSIX system into advice for a
 * person. For a busy device it looks for the holder in three places, in this order: lock files
 * under /run/lock and /var/lock, flock entries in /proc/locks that match the device node, and
 * finally every process whose open descriptors point at the same character device. For a
 * permission error it gathers the device's mode, owner and group and the user's memberships, then
 * picks one piece of advice from them. SystemPath lets an environment variable move the lock
 * folders under another root.
 */
#include "serial/DeviceDiagnosis_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace vistafold::serial_detail {
namespace {

std::string ReadSmallFile(const std::string& path)
{
    // A missing or unreadable file yields an empty string, which LockFilePid turns into 0. Reading
    // stops once 4096 bytes are in.
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[256];
    while (in && text.size() < 4096) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

std::string Trimmed(std::string text)
{
    // The end is trimmed first, so a string that is all blanks is emptied here and then gives an
    // empty result below.
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    const auto start = text.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : text.substr(start);
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramName(int pid)
{
    return Trimmed(ReadSmallFile("/proc/" + std::to_string(pid) + "/comm"));
}

bool ProcessLives(int pid)
{
    // Signal 0 only checks that the process exists. EPERM still means it exists but belongs to
    // another user. Zero and negative numbers are refused because kill treats them as process
    // groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// A lock file holds the process number as text (padded to ten characters), or in old
// programs as a binary integer.
int LockFilePid(const std::string& content)
{
    const std::string text = Trimmed(content);
    // For example, "      1234\n" trims to "1234", which gives 1234. Ten digits or more give 0, so
    // atoi cannot overflow an int. The binary case looks at the untrimmed content of exactly
    // sizeof(int) bytes.
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return text.size() <= 9 ? std::atoi(text.c_str()) : 0;
    if (content.size() == sizeof(int)) {
        int pid = 0;
        std::memcpy(&pid, content.data(), sizeof pid);
        return pid;
    }
    return 0;
}

std::vector<int> ProcessIds()
{
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        // Only names made wholly of digits and not starting with 0 are process folders; "self",
        // "." and the like are skipped.
        if (*name >= '1' && *name <= '9' && std::strspn(name, "0123456789") == std::strlen(name))
            pids.push_back(std::atoi(name));
    }
    ::closedir(proc);
    // Sorted because readdir returns entries in no set order, and the search should go by process
    // number.
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The holder of an advisory lock (flock) on the device's own file.
std::optional<DeviceHolder> AdvisoryLockHolder(const struct stat& device)
{
    std::istringstream locks(ReadSmallFile("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        // A line reads like "1: FLOCK ADVISORY WRITE 1234 08:02:131 0 EOF". A waiting process has
        // "->" in the second field, before the kind.
        fields >> number >> kind;
        if (kind == "->")
            continue;  // a process waiting for the lock, not holding it
        fields >> mode >> access >> pid >> file;
        unsigned major_number = 0, minor_number = 0;
        unsigned long inode = 0;
        // The file field is major and minor in hexadecimal, then the inode in decimal.
        if (std::sscanf(file.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3)
            continue;
        // st_dev and st_ino name the device node's own file on its filesystem, not the device it
        // opens (st_rdev).
        if (major_number == major(device.st_dev) && minor_number == minor(device.st_dev) && inode == device.st_ino) {
            const int holder = std::atoi(pid.c_str());
            return DeviceHolder{holder, ProgramName(holder)};
        }
    }
    return std::nullopt;
}

// A process with the device open, as far as this user may look into other processes.
std::optional<DeviceHolder> ProcessWithDeviceOpen(const struct stat& device)
{
    for (const int pid : ProcessIds()) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        // Processes of other users whose descriptors this user may not list are skipped.
        if (!fds)
            continue;
        bool found = false;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            struct stat target{};
            // stat follows the descriptor's link to the open file. Equal st_rdev means the same
            // device, even when it was opened under another path.
            if (::stat((folder + "/" + entry->d_name).c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
                target.st_rdev == device.st_rdev) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
        if (found)
            return DeviceHolder{pid, ProgramName(pid)};
    }
    return std::nullopt;
}

std::string ModeText(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    // The bit at 0400 >> bit walks from owner read down to others execute; for example, 020660
    // gives "crw-rw----".
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string HolderText(const std::optional<DeviceHolder>& holder)
{
    if (!holder)
        return "";
    if (holder->program.empty())
        return ", process " + std::to_string(holder->pid);
    return ", " + holder->program + " (process " + std::to_string(holder->pid) + ")";
}

} // namespace

std::string SystemPath(const std::string& absolute_path)
{
    const char* root = std::getenv("VISTAFOLD_DEVICE_ROOT");
    // An unset or empty variable leaves the path as it is. Trailing slashes are dropped, so "/x/"
    // and "/run/lock" give "/x/run/lock".
    if (!root || !*root)
        return absolute_path;
    std::string prefix = root;
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    return prefix + absolute_path;
}

std::optional<DeviceHolder> LockFileHolder(const std::string& device)
{
    std::vector<std::string> names{BaseName(device)};
    char resolved[PATH_MAX];
    // A lock file may be named after a link's target rather than the link, so a resolved name that
    // differs is tried as well.
    if (::realpath(device.c_str(), resolved) && BaseName(resolved) != names.front())
        names.push_back(BaseName(resolved));
    for (const std::string& folder : {SystemPath("/run/lock"), SystemPath("/var/lock")}) {
        for (const std::string& name : names) {
            const std::string content = ReadSmallFile(folder + "/LCK.." + name);
            const int pid = LockFilePid(content);
            // Our own lock is skipped, and so is a lock whose process has gone. Unreadable content
            // gives pid 0, which ProcessLives refuses.
            if (pid != ::getpid() && ProcessLives(pid))
                return DeviceHolder{pid, ProgramName(pid)};
        }
    }
    return std::nullopt;
}

std::optional<DeviceHolder> FindDeviceHolder(const std::string& device)
{
    // Cheapest first; scanning every process's descriptors is the slowest step and runs only for a
    // character device.
    if (auto holder = LockFileHolder(device))
        return holder;
    struct stat info{};
    if (::stat(device.c_str(), &info) != 0)
        return std::nullopt;
    if (auto holder = AdvisoryLockHolder(info))
        return holder;
    if (S_ISCHR(info.st_mode))
        return ProcessWithDeviceOpen(info);
    return std::nullopt;
}

AccessFacts AccessFactsOf(const std::string& device)
{
    AccessFacts facts;
    struct stat info{};
    if (::stat(device.c_str(), &info) != 0)
        return facts;
    facts.mode = info.st_mode;
    facts.is_owner = info.st_uid == ::geteuid();

    std::vector<char> buffer(16384);
    group group_entry{};
    group* found_group = nullptr;
    ::getgrgid_r(info.st_gid, &group_entry, buffer.data(), buffer.size(), &found_group);
    // If the lookup fails, the group's number stands in as text.
    facts.group = found_group ? found_group->gr_name : std::to_string(info.st_gid);

    // The effective group plus this process's supplementary groups: the groups the kernel checks
    // for this login now.
    facts.in_group = ::getegid() == info.st_gid;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        facts.in_group = facts.in_group || std::find(groups.begin(), groups.end(), info.st_gid) != groups.end();

    std::vector<char> user_buffer(16384);
    passwd user_entry{};
    passwd* user = nullptr;
    ::getpwuid_r(::geteuid(), &user_entry, user_buffer.data(), user_buffer.size(), &user);
    if (user) {
        facts.user = user->pw_name;
        int listed_count = 64;
        std::vector<gid_t> listed(static_cast<std::size_t>(listed_count));
        // getgrouplist reads the user database, which can list a group joined after login. If 64
        // entries are too few, it returns -1 and sets listed_count to the size needed, and the
        // second call uses that size.
        if (::getgrouplist(user->pw_name, user->pw_gid, listed.data(), &listed_count) < 0) {
            listed.resize(static_cast<std::size_t>(listed_count));
            ::getgrouplist(user->pw_name, user->pw_gid, listed.data(), &listed_count);
        }
        listed.resize(static_cast<std::size_t>(std::max(listed_count, 0)));
        facts.listed_in_group = std::find(listed.begin(), listed.end(), info.st_gid) != listed.end();
    } else {
        facts.user = std::to_string(::geteuid());
    }
    return facts;
}

std::string PermissionAdvice(const std::string& device, const AccessFacts& facts)
{
    const std::string mode = " (mode " + ModeText(facts.mode) + ")";
    // 0060 covers the group's read and write bits.
    const bool group_may = (facts.mode & 0060) == 0060;
    // The owner case comes first because for an owner only the owner bits count, whatever the
    // group bits allow.
    if (facts.is_owner)
        return "you may not open " + device + ": you own it, but its mode" + mode +
               " does not let you read and write it; allow that with " + Quoted("chmod u+rw " + device);
    if (!group_may)
        return "you may not open " + device + ": its mode" + mode + " lets neither you nor its group " + facts.group +
               " read and write it; the system's administrator can allow the group that (a udev rule with " +
               "MODE=\"0660\"), then join the group";
    // The group bits allow access and the process is in the group, so the mode cannot be what
    // refused it.
    if (facts.in_group)
        return "you may not open " + device + ", although you are in its group " + facts.group + mode +
               "; a security module or the device itself refused";
    // Listed in the database but absent from this process's groups: the login predates the join.
    if (facts.listed_in_group)
        return "you may not open " + device + " yet: you have joined its group " + facts.group +
               ", but this login started before that; log out and in again (or run " + Quoted("newgrp " + facts.group) +
               ")";
    return "you may not open " + device + ": it belongs to group " + facts.group +
           ", and you are not in that group; join it with " + Quoted("sudo adduser " + facts.user + " " + facts.group) +
           ", then log out and in again";
}

std::string ExplainOpenFailure(const std::string& device, int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return device + " does not exist; is the cable plugged in? " + Quoted("vistafold ports") +
               " lists the serial ports there are";
    case EACCES:
    case EPERM:
        return PermissionAdvice(device, AccessFactsOf(device));
    case EBUSY:
    case EWOULDBLOCK:
        // HolderText adds nothing when no holder is found, leaving just the general sentence.
        return device + " is in use by another program" + HolderText(FindDeviceHolder(device)) +
               "; close that program, then try again";
    case ENOTTY:
        return device + " is not a serial port";
    case EISDIR:
        return device + " is a folder, not a serial port";
    case ENXIO:
    case ENODEV:
    case EIO:
        return device + " has no device behind it: the serial port is not there, or its adapter was unplugged";
    default:
        return device + ": " + std::strerror(error);
    }
}

} // namespace vistafold::serial_detail
