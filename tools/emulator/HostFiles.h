#pragma once
#include "platform/DateTime.h"

#include <filesystem>

namespace vistafold::emulator {

// When a file of the host was last changed, in local time; the zero date when unknown.
platform::DateTimeParts ModifiedLocalTime(const std::filesystem::path& path);

} // namespace vistafold::emulator
