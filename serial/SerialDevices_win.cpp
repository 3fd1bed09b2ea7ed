#include "serial/SerialDevices.h"

#include <windows.h>

namespace vistafold {

std::vector<SerialDevice> ListSerialDevices()
{
    // The ports the control can name; the system knows which exist without opening them.
    std::vector<SerialDevice> devices;
    for (int number = 1; number <= 16; ++number) {
        const std::string name = "COM" + std::to_string(number);
        char target[512];
        if (::QueryDosDeviceA(name.c_str(), target, sizeof target) == 0)
            continue;
        SerialDevice device;
        device.path = name;
        device.device = target;
        device.kind = "serial port";
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace vistafold
