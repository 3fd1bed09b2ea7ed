#pragma once
#include "platform/DateTime.h"

#include <cstdint>
#include <string>

namespace vistafold::demo {

// One gallery object as the main form shows it: one record per tree node.
struct TGalleryItem {
    std::string Name;  // the control's ObjectName in the system's encoding
    std::int32_t Size = 0;
    std::int32_t Code = 0;
    platform::DateTime Date = 0;
    bool IsDir = false;
};

} // namespace vistafold::demo
