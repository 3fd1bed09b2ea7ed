#pragma once
// The tool run in process against an emulated phone on a serial line of its own.
#include "tools/cli/CommandLine.h"
#include "tests/TemporaryDirectory.h"
#include "tools/emulator/PhoneEmulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vistafold::cli {

namespace fs = std::filesystem;
using emulator::EmulatorOptions;
using emulator::PhoneEmulator;

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// A path as the tool takes it on its command line: UTF-8 on every system.
inline std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

inline int CountLines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

inline Result RunTool(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = RunVistafold(args, out, err);
    return {status, out.str(), err.str()};
}

class CommandLineTest : public ::testing::Test {
protected:
    void StartPhone(EmulatorOptions options = {}) { phone_ = std::make_unique<PhoneEmulator>(std::move(options)); }

    // The tool against the running phone.
    Result Phone(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", phone_->DevicePath()});
        return RunTool(args);
    }

    // Gallery read requests the phone has seen since the last clear.
    int ObjectReads() const
    {
        int reads = 0;
        for (const auto& message : phone_->ReceivedMessages())
            reads += message.type == 0x6D && message.payload.size() > 3 && message.payload[3] == 0x14;
        return reads;
    }

    std::unique_ptr<PhoneEmulator> phone_;
    testing::TemporaryDirectory temporary_{"vistafold-cli-"};
    const fs::path& dir_ = temporary_.Path();
};

} // namespace vistafold::cli
