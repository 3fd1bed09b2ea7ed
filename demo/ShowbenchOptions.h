#pragma once
#include <string>

namespace vistafold::demo {

class EOleException;

struct ShowbenchOptions {
    bool emulator = false;  // start emulated phones on COM 1 and in infrared range
    bool help = false;
    std::string error;      // the arguments were not understood
};

extern const char* const kShowbenchUsage;

ShowbenchOptions ParseShowbenchOptions(int argc, char** argv);

// One line for a control that could not be created: for a class that is not registered,
// how to register the library (the installed one beside the program where there is one,
// else the one this build made).
std::string ControlCreationAdvice(const EOleException& failure);

// The library file that registration should name, and the tool that registers it.
std::string ControlLibraryPath();
std::string RegistrationToolPath();

} // namespace vistafold::demo
