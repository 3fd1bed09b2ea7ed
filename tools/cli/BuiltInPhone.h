#pragma once
#include <memory>
#include <string>

namespace vistafold::cli {

// The emulated phone that --emulator starts for one run, served until it is destroyed.
// A phone on the cable answers on a serial device; one in infrared range is found by
// discovery and has none.
class BuiltInPhone {
public:
    virtual ~BuiltInPhone() = default;
    // The serial device the phone answers on; empty in infrared range.
    virtual std::string DevicePath() const = 0;
};

// Throws std::exception with the reason when no phone can be started (on Windows there
// is none: the emulated phone needs Linux pseudo-terminals).
std::unique_ptr<BuiltInPhone> StartBuiltInPhone(bool dlr3);
// In the infrared neighbourhood that VISTAFOLD_IRDA_DIR names.
std::unique_ptr<BuiltInPhone> StartBuiltInInfraredPhone();

} // namespace vistafold::cli
