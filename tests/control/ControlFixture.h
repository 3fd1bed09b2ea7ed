#pragma once
// The gallery control against an emulated phone on a serial line of its own.
#include "control/VistafoldComp.h"
#include "tests/TemporaryDirectory.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vistafold::testing {

namespace fs = std::filesystem;
using emulator::EmulatorOptions;
using emulator::PhoneEmulator;

constexpr int kPort = 7;

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

class ControlTest : public ::testing::Test {
protected:
    void StartPhone(EmulatorOptions options = {})
    {
        phone_ = std::make_unique<PhoneEmulator>(std::move(options));
        port_ = phone_->ServeAsCom(kPort);
        control_.SetComNumber(port_);
    }

    void OpenPhone(EmulatorOptions options = {})
    {
        StartPhone(std::move(options));
        ASSERT_TRUE(control_.Open()) << control_.LastError();
    }

    std::uint32_t CodeOf(const std::u16string& path) const
    {
        const auto code = phone_->CodeOf(path);
        EXPECT_TRUE(code) << "no such object in the emulated gallery";
        return code.value_or(0);
    }

    // Declared before the control, so that the control goes first.
    std::unique_ptr<PhoneEmulator> phone_;
    int port_ = kPort;  // the COM port the phone serves as
    TTesselVistafold control_;
    testing::TemporaryDirectory dir_{"vistafold-control-"};
};

} // namespace vistafold::testing
