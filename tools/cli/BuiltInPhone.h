#pragma once
#include <memory>
#include <string>

namespace vistafold::cli {

// The emulated phone that --emulator starts for one run, served until it is destroyed.
class BuiltInPhone {
public:
    virtual ~BuiltInPhone() = default;
    // The serial device the phone answers on.
    virtual std::string DevicePath() const = 0;
};

// Throws std::exception with the reason when no phone can be started (on Windows there
// is none: the emulated phone needs Linux pseudo-terminals).
std::unique_ptr<BuiltInPhone> StartBuiltInPhone(bool dlr3);

} // namespace vistafold::cli
