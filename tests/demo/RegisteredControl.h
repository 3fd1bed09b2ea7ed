#pragma once
// What every Showbench test needs: the built control library registered in a registry of
// the test's own, and an emulated phone that COM 1 opens.
#include "tools/emulator/PhoneEmulator.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vistafold::demo::testing {

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "showbench-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary directory");
        path_ = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points the component layer at a fresh registry file and registers the library in it
// with the registration tool, as a user would.
class PrivateRegistry {
public:
    explicit PrivateRegistry(bool register_library = true)
    {
        ::setenv("VISTAFOLD_REGISTRY", (dir_.Path() / "registry").c_str(), 1);
        if (register_library) {
            const std::string command = std::string("'") + VISTAFOLD_REGSVR + "' '" + VISTAFOLD_LIBRARY + "' >/dev/null";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("registering the control library failed: " + command);
        }
    }
    ~PrivateRegistry() { ::unsetenv("VISTAFOLD_REGISTRY"); }

private:
    TemporaryDirectory dir_;
};

// An emulated phone on COM 1.
inline std::unique_ptr<emulator::PhoneEmulator> StartPhoneOnCom1(emulator::EmulatorOptions options = {})
{
    auto phone = std::make_unique<emulator::PhoneEmulator>(std::move(options));
    ::setenv("VISTAFOLD_COM1", phone->DevicePath().c_str(), 1);
    return phone;
}

} // namespace vistafold::demo::testing
