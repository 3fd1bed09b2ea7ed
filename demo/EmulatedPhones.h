#pragma once
#include "tools/emulator/InfraredPhoneEmulator.h"
#include "tools/emulator/PhoneEmulator.h"

#include <memory>
#include <optional>
#include <string>

namespace vistafold::demo {

// The phones of `Showbench --emulator`, both 6610s with the sample gallery: one on COM 1,
// one in an infrared neighbourhood of this process's own, so that "FBUS" and "IrDA" both
// find a phone. They are two phones: what one link changes, the other does not see.
// The process's COM 1 and neighbourhood point at them while the object lives.
class EmulatedPhones {
public:
    // Throws std::runtime_error when a phone does not start.
    explicit EmulatedPhones(const emulator::EmulatorOptions& options = {});
    ~EmulatedPhones();  // the phones go, and COM 1 and the neighbourhood are as before
    EmulatedPhones(const EmulatedPhones&) = delete;
    EmulatedPhones& operator=(const EmulatedPhones&) = delete;

    emulator::PhoneEmulator& Cable() { return *cable_; }
    emulator::InfraredPhoneEmulator& Infrared() { return *infrared_; }
    const std::string& Neighbourhood() const { return neighbourhood_.path; }

private:
    // Sets an environment variable and puts its old value back when destroyed.
    class ScopedSetting {
    public:
        ScopedSetting(const char* name, const std::string& value);
        ~ScopedSetting();
        ScopedSetting(const ScopedSetting&) = delete;
        ScopedSetting& operator=(const ScopedSetting&) = delete;

    private:
        const char* name_;
        std::optional<std::string> before_;
    };

    // A fresh directory, removed with everything in it when destroyed.
    struct OwnDirectory {
        OwnDirectory();
        ~OwnDirectory();
        OwnDirectory(const OwnDirectory&) = delete;
        OwnDirectory& operator=(const OwnDirectory&) = delete;
        std::string path;
    };

    // In the order they are set up; they go in the reverse one.
    OwnDirectory neighbourhood_;
    std::unique_ptr<emulator::PhoneEmulator> cable_;
    std::unique_ptr<ScopedSetting> com1_;
    std::unique_ptr<ScopedSetting> neighbourhood_setting_;
    std::unique_ptr<emulator::InfraredPhoneEmulator> infrared_;
};

} // namespace vistafold::demo
