#pragma once
// Test surroundings for what the system's device folders and the environment tell: a /dev,
// /sys and /run of the test's own (VISTAFOLD_DEVICE_ROOT), and environment variables set
// for a scope.
#include "tests/TemporaryDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vistafold::testing {

// Sets an environment variable (or removes it, for nullopt) until it goes out of scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
    {
        if (const char* before = std::getenv(name_.c_str()))
            before_ = before;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnvironment()
    {
        if (before_)
            ::setenv(name_.c_str(), before_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

// Device folders of the test's own, which the device lookups take for /dev, /sys and /run
// while it lives.
class DeviceRoot {
public:
    DeviceRoot() : variable_("VISTAFOLD_DEVICE_ROOT", folder_.Path().string()) {}

    std::string Path() const { return folder_.Path().string(); }
    // The place of a system path below this root.
    std::string At(const std::string& absolute) const { return Path() + absolute; }
    void Write(const std::string& absolute, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(At(absolute)).parent_path());
        std::ofstream(At(absolute)) << text;
    }
    void Link(const std::string& absolute, const std::string& target) const
    {
        std::filesystem::create_directories(std::filesystem::path(At(absolute)).parent_path());
        std::filesystem::create_symlink(target, At(absolute));
    }

private:
    TemporaryDirectory folder_{"vistafold-devices-"};
    ScopedEnvironment variable_;
};

} // namespace vistafold::testing
