#pragma once
#include <string>

namespace vistafold::emulator {
class PhoneEmulator;
}

namespace vistafold::demo {

class EOleException;

struct ShowbenchOptions {
    bool emulator = false;  // start the emulated phone and point COM 1 at it
    bool help = false;
    std::string error;      // the arguments were not understood
};

extern const char* const kShowbenchUsage;

ShowbenchOptions ParseShowbenchOptions(int argc, char** argv);

// Puts the emulated phone into the infrared neighbourhood; false where this build has
// no infrared link to point at it.
bool PointInfraredAt(emulator::PhoneEmulator& phone);

// One line for a control that could not be created: for a class that is not registered,
// how to register the library (the installed one beside the program where there is one,
// else the one this build made).
std::string ControlCreationAdvice(const EOleException& failure);

// The library file that registration should name, and the tool that registers it.
std::string ControlLibraryPath();
std::string RegistrationToolPath();

} // namespace vistafold::demo
