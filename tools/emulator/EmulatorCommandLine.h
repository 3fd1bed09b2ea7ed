#pragma once
#include "tools/emulator/IrdaNeighbour.h"
#include "tools/emulator/PhoneEmulator.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vistafold::emulator {

// A bad option or value; the message says which and why.
class CommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EmulatorCommandLine {
    EmulatorOptions options;
    std::string link_path;  // a symbolic link to the device, made while the emulator runs
    bool show_help = false;
    bool irda = false;  // in infrared range instead of on a pseudo-terminal
    IrdaAnnouncement irda_device;
};

// The program's arguments (without the program name); throws CommandLineError.
EmulatorCommandLine ParseEmulatorCommandLine(const std::vector<std::string>& arguments);
std::string EmulatorHelpText();
// What the emulator saw, as printed when it stops.
std::string EmulatorSummary(const EmulatorStats& stats);

} // namespace vistafold::emulator
