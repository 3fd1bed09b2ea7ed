#include "tests/link/FarEnd.h"

#include <algorithm>
#include <stdexcept>

namespace vistafold::test_support {

using Clock = std::chrono::steady_clock;

void FarEnd::Write(std::string_view bytes)
{
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!bytes.empty()) {
        const std::size_t written = line_.Write(bytes);
        bytes.remove_prefix(written);
        if (written > 0)
            deadline = Clock::now() + std::chrono::seconds(5);
        else if (Clock::now() >= deadline)
            throw std::runtime_error("the link's end of the line takes no bytes");
        else {
            // What the link sent meanwhile is kept for Read, so that the wait blocks
            // until there is room rather than waking again and again for it.
            unread_ += line_.Read().bytes;
            line_.Wait(true, deadline);
        }
    }
}

std::string FarEnd::Read(std::size_t count, std::chrono::milliseconds guard)
{
    const auto deadline = Clock::now() + guard;
    for (;;) {
        unread_ += line_.Read().bytes;
        if (unread_.size() >= count || Clock::now() >= deadline)
            break;
        line_.Wait(false, deadline);
    }
    const std::size_t taken = std::min(count, unread_.size());
    std::string bytes = unread_.substr(0, taken);
    unread_.erase(0, taken);
    return bytes;
}

} // namespace vistafold::test_support
