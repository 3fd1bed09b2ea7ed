#pragma once
#include <string>
#include <vector>

namespace vistafold {

// A serial device of this system that could hold a phone's cable.
struct SerialDevice {
    // The name to open it by: on Linux its stable name under /dev/serial/by-id/ where it
    // has one, else its device node; on Windows "COM3".
    std::string path;
    std::string device;   // the device node behind that name (/dev/ttyUSB0)
    std::string kind;     // "USB serial adapter", "USB modem", "serial port", "Bluetooth serial link"
    // What udev knows of a USB device; empty elsewhere.
    std::string vendor;   // "Prolific Technology, Inc."
    std::string product;  // "PL2303 Serial Port"
    std::string usb_id;   // vendor and product number, "067b:2303"
};

// The serial devices there are, stable names first: on Linux /dev/serial/by-id/*, then
// ttyUSB*, ttyACM*, the ttyS* that have a port behind them, and rfcomm* (each device once;
// below $VISTAFOLD_DEVICE_ROOT when that is set); on Windows the COM ports that exist.
std::vector<SerialDevice> ListSerialDevices();

} // namespace vistafold
