#pragma once
// Private to the interrupt watch: the system's half, one per platform.
#include "tools/cli/Interrupts.h"

namespace vistafold::cli {

// Catches Ctrl-C from the system while it lives; once it is destroyed Ctrl-C ends the
// program again.
class InterruptWatch::Platform {
public:
    // Calls `on_press` for each press, on a thread other than the caller's.
    static std::unique_ptr<Platform> Start(std::function<void()> on_press);
    virtual ~Platform() = default;
};

} // namespace vistafold::cli
