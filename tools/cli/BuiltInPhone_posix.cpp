/*
 * Starts the emulated phones that --emulator uses on POSIX systems. Each wrapper holds its
 * emulator as a member, so the phone runs for as long as the returned BuiltInPhone lives and stops
 * when it is destroyed.
 */
#include "tools/cli/BuiltInPhone.h"

#include "tools/emulator/InfraredPhoneEmulator.h"
#include "tools/emulator/PhoneEmulator.h"

namespace vistafold::cli {
namespace {

class EmulatedPhoneOnPseudoTerminal final : public BuiltInPhone {
public:
    explicit EmulatedPhoneOnPseudoTerminal(emulator::EmulatorOptions options) : phone_(std::move(options)) {}
    std::string DevicePath() const override { return phone_.DevicePath(); }

private:
    emulator::PhoneEmulator phone_;
};

class EmulatedPhoneInInfraredRange final : public BuiltInPhone {
public:
    EmulatedPhoneInInfraredRange() : phone_(emulator::EmulatorOptions{}) {}
    std::string DevicePath() const override { return {}; }

private:
    emulator::InfraredPhoneEmulator phone_;
};

} // namespace

std::unique_ptr<BuiltInPhone> StartBuiltInInfraredPhone()
{
    return std::make_unique<EmulatedPhoneInInfraredRange>();
}

std::unique_ptr<BuiltInPhone> StartBuiltInPhone(bool dlr3)
{
    emulator::EmulatorOptions options;
    // The cable mode is the only option set; every other option keeps its default.
    options.dlr3 = dlr3;
    return std::make_unique<EmulatedPhoneOnPseudoTerminal>(std::move(options));
}

} // namespace vistafold::cli
