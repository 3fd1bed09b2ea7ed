#pragma once
// The seeded runs against a phone that tells every lie now and then: one run in the
// normal pass, as many as VISTAFOLD_HOSTILE_RUNS asks for in the long one
// (make test-hostile).
#include "tools/emulator/PhoneEmulator.h"

#include <charconv>
#include <ostream>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace vistafold::emulator {

// Lies by name in the names of tests.
inline void PrintTo(Lie lie, std::ostream* out)
{
    *out << LieName(lie);
}

} // namespace vistafold::emulator

namespace vistafold::testing {

inline std::vector<std::uint32_t> HostileSeeds()
{
    std::uint32_t runs = 1;
    if (const char* text = std::getenv("VISTAFOLD_HOSTILE_RUNS")) {
        const std::string_view value(text);
        std::from_chars(value.data(), value.data() + value.size(), runs);
    }
    std::vector<std::uint32_t> seeds;
    for (std::uint32_t seed = 1; seed <= std::max<std::uint32_t>(runs, 1); ++seed)
        seeds.push_back(seed);
    return seeds;
}

// Every lie but the huge folder, which runs on its own: made-up files by the thousand,
// each a request that another lie may cost a timeout.
inline emulator::EmulatorOptions HostileOptions(std::uint32_t seed)
{
    emulator::EmulatorOptions options;
    options.seed = seed;
    for (const emulator::Lie lie : emulator::AllLies())
        if (lie != emulator::Lie::HugeFolder)
            options.lies.insert(lie);
    // A lie in about one reply of ten: some of them cost a timeout of two seconds.
    options.lie_rate = 0.1;
    return options;
}

} // namespace vistafold::testing
