/*
 * Starts the two emulated phones and undoes what they change in the process environment. A fresh
 * temporary directory serves as the infrared neighbourhood. The cable phone starts first, then
 * VISTAFOLD_COM1 and VISTAFOLD_IRDA_DIR are pointed at its device and at the directory, and the
 * infrared phone starts last. Teardown runs in reverse, so the variables are restored before the
 * cable phone goes, and the directory is removed last.
 */
#include "demo/EmulatedPhones.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vistafold::demo {

EmulatedPhones::ScopedSetting::ScopedSetting(const char* name, const std::string& value) : name_(name)
{
    // The old value is copied before setenv, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name))
        before_ = old;
    ::setenv(name, value.c_str(), 1);
}

EmulatedPhones::ScopedSetting::~ScopedSetting()
{
    if (before_)
        ::setenv(name_, before_->c_str(), 1);
    else
        ::unsetenv(name_);
}

EmulatedPhones::OwnDirectory::OwnDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "showbench-irda-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards the buffer holds the path it
    // created.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no directory for the infrared neighbourhood");
    path = pattern;
}

EmulatedPhones::OwnDirectory::~OwnDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

EmulatedPhones::EmulatedPhones(const emulator::EmulatorOptions& options)
    : cable_(std::make_unique<emulator::PhoneEmulator>(options)),
      com1_(std::make_unique<ScopedSetting>("VISTAFOLD_COM1", cable_->DevicePath())),
      neighbourhood_setting_(std::make_unique<ScopedSetting>("VISTAFOLD_IRDA_DIR", neighbourhood_.path))
{
    emulator::IrdaAnnouncement announcement;
    announcement.directory = neighbourhood_.path;
    infrared_ = std::make_unique<emulator::InfraredPhoneEmulator>(options, announcement);
}

EmulatedPhones::~EmulatedPhones() = default;

} // namespace vistafold::demo
