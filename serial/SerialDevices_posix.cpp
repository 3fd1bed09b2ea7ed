/*
 * Lists Linux serial devices in two passes: first the stable names under /dev/serial/by-id, then
 * the numbered nodes in /dev, ordered by family and number. Both passes go through one `add` step,
 * which resolves each name to its real path and drops any device already listed, so a by-id link
 * hides the node it points to. On-board ttyS nodes are kept only when a port is behind them. USB
 * vendor, product and ids come from udev's database file for the node's major:minor numbers.
 */
#include "serial/SerialDevices.h"

#include "serial/DeviceDiagnosis_posix.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace vistafold {
namespace {

namespace fs = std::filesystem;
using serial_detail::SystemPath;

// The device families that can carry a phone's cable, in the order they are listed.
struct Family {
    const char* prefix;
    const char* kind;
};
// A family's index in this array is both the order devices are listed in and the value FamilyOf
// returns.
constexpr Family kFamilies[] = {
    {"ttyUSB", "USB serial adapter"},
    {"ttyACM", "USB modem"},
    {"ttyS", "serial port"},
    {"rfcomm", "Bluetooth serial link"},
};

// The family of a device name such as "ttyUSB0", and its number; -1 for other names.
int FamilyOf(const std::string& name, long& number)
{
    for (int family = 0; family < static_cast<int>(std::size(kFamilies)); ++family) {
        const std::string prefix = kFamilies[family].prefix;
        // For "ttyUSB12" and prefix "ttyUSB", 8 − 6 gives 2 digits; the min keeps a short name at
        // 0 instead of wrapping around.
        const std::size_t digits = name.size() - std::min(name.size(), prefix.size());
        if (digits >= 1 && digits <= 9 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            // At most nine digits, all decimal, so stol cannot throw or overflow even a 32-bit
            // long.
            number = std::stol(name.substr(prefix.size()));
            return family;
        }
    }
    return -1;
}

std::string KindOf(const std::string& name)
{
    long number = 0;
    const int family = FamilyOf(name, number);
    return family < 0 ? std::string("serial device") : kFamilies[family].kind;
}

// An on-board port's device exists whether or not a port is behind it: the kernel says
// which have one in sysfs; without sysfs, a port without hardware fails its open.
bool HasPortBehind(const std::string& path, const std::string& name)
{
    std::ifstream type(SystemPath("/sys/class/tty/" + name + "/type"));
    int port_type = 0;
    // The sysfs type is an integer, and 0 means no hardware behind the node.
    if (type >> port_type)
        return port_type != 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Only these errors mean no hardware; EACCES or EBUSY still count as a port that exists.
    return errno != EIO && errno != ENXIO && errno != ENODEV;
}

std::map<std::string, std::string> UdevProperties(const std::string& device)
{
    std::map<std::string, std::string> properties;
    struct stat info{};
    // Only character devices have a udev entry named by major:minor; anything else gets an empty
    // map.
    if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return properties;
    std::ifstream data(SystemPath("/run/udev/data/c" + std::to_string(major(info.st_rdev)) + ":" +
                                  std::to_string(minor(info.st_rdev))));
    std::string line;
    while (std::getline(data, line)) {
        const auto equals = line.find('=');
        // Only "E:" property lines are kept: "E:ID_MODEL=PL2303" gives key "ID_MODEL", split at
        // the first '='.
        if (line.compare(0, 2, "E:") == 0 && equals != std::string::npos)
            properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    return properties;
}

std::string Readable(std::string text)
{
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

void AddUsbDetails(SerialDevice& device)
{
    const auto properties = UdevProperties(device.device);
    auto value = [&](const char* key) {
        const auto found = properties.find(key);
        return found == properties.end() ? std::string() : found->second;
    };
    // The database names are preferred; the raw udev names use underscores, which Readable turns
    // into spaces.
    device.vendor = value("ID_VENDOR_FROM_DATABASE");
    if (device.vendor.empty())
        device.vendor = Readable(value("ID_VENDOR"));
    device.product = value("ID_MODEL_FROM_DATABASE");
    if (device.product.empty())
        device.product = Readable(value("ID_MODEL"));
    // usb_id is set only when both halves are known, so it is never half-filled like ":2303".
    if (!value("ID_VENDOR_ID").empty() && !value("ID_MODEL_ID").empty())
        device.usb_id = value("ID_VENDOR_ID") + ":" + value("ID_MODEL_ID");
}

std::vector<fs::path> SortedEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    // A missing or unreadable folder ends the loop and yields what was read so far, possibly
    // nothing. The sort fixes an order the directory does not guarantee.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

std::vector<SerialDevice> ListSerialDevices()
{
    std::vector<SerialDevice> devices;
    std::set<fs::path> seen;  // each device once, by what its names lead to
    auto add = [&](const fs::path& path, const fs::path& device) {
        std::error_code ec;
        // canonical follows symlinks, so a by-id link and its /dev node give the same key. A
        // dangling link fails here and is skipped.
        const fs::path real = fs::canonical(path, ec);
        if (ec || !seen.insert(real).second)
            return;
        SerialDevice entry;
        entry.path = path.string();
        entry.device = device.string();
        entry.kind = KindOf(device.filename().string());
        AddUsbDetails(entry);
        devices.push_back(std::move(entry));
    };

    for (const fs::path& link : SortedEntries(SystemPath("/dev/serial/by-id"))) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(link, ec);
        // A by-id target is usually relative, such as "../../ttyUSB0", so it is joined to the
        // folder and normalised. A name that is not a link stands for itself.
        add(link, ec ? link : (link.parent_path() / target).lexically_normal());
    }

    struct Numbered {
        int family;
        long number;
        fs::path path;
    };
    std::vector<Numbered> numbered;
    for (const fs::path& path : SortedEntries(SystemPath("/dev"))) {
        long number = 0;
        const int family = FamilyOf(path.filename().string(), number);
        if (family >= 0)
            numbered.push_back({family, number, path});
    }
    // Numeric order puts ttyUSB2 before ttyUSB10, which the path sort above does not.
    std::sort(numbered.begin(), numbered.end(), [](const Numbered& a, const Numbered& b) {
        return a.family != b.family ? a.family < b.family : a.number < b.number;
    });
    for (const Numbered& entry : numbered) {
        const std::string name = entry.path.filename().string();
        // Only on-board ports are probed; other families are listed whenever their node exists.
        if (name.compare(0, 4, "ttyS") == 0 && !HasPortBehind(entry.path.string(), name))
            continue;
        add(entry.path, entry.path);
    }
    return devices;
}

} // namespace vistafold
