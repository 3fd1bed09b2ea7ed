#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace vistafold::testing {

// Bytes that differ from block to block, so that a block out of place shows; the same
// seed gives the same bytes.
inline std::string Pattern(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

} // namespace vistafold::testing
