#pragma once
// What every Showbench test needs: the built control library registered in a registry of
// the test's own, and an emulated phone that COM 1 opens.
#include "automation/Tessel_TLB.h"
#include "platform/Com.h"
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
// with the registration tool, as a user would; the registry used before comes back after.
class PrivateRegistry {
public:
    explicit PrivateRegistry(bool register_library = true)
    {
        if (const char* before = std::getenv("VISTAFOLD_REGISTRY"))
            before_ = before;
        ::setenv("VISTAFOLD_REGISTRY", (dir_.Path() / "registry").c_str(), 1);
        if (register_library) {
            const std::string command = std::string("'") + VISTAFOLD_REGSVR + "' '" + VISTAFOLD_LIBRARY + "' >/dev/null";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("registering the control library failed: " + command);
        }
    }
    ~PrivateRegistry()
    {
        if (before_.empty())
            ::unsetenv("VISTAFOLD_REGISTRY");
        else
            ::setenv("VISTAFOLD_REGISTRY", before_.c_str(), 1);
    }
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;

private:
    TemporaryDirectory dir_;
    std::string before_;
};

// Serves the class of Vistafold from `library` instead, as its registration would.
inline bool RegisterClassLibrary(const std::string& library)
{
    OLECHAR clsid[39];
    StringFromGUID2(tessel::CLSID_Vistafold, clsid, 39);
    const std::u16string key = u"CLSID\\" + std::u16string(reinterpret_cast<const char16_t*>(clsid)) + u"\\InprocServer32";
    const std::u16string path(library.begin(), library.end());
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, reinterpret_cast<LPCWSTR>(key.c_str()), nullptr, REG_SZ, path.c_str(),
                           static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// An emulated phone on COM 1.
inline std::unique_ptr<emulator::PhoneEmulator> StartPhoneOnCom1(emulator::EmulatorOptions options = {})
{
    auto phone = std::make_unique<emulator::PhoneEmulator>(std::move(options));
    ::setenv("VISTAFOLD_COM1", phone->DevicePath().c_str(), 1);
    return phone;
}

} // namespace vistafold::demo::testing
