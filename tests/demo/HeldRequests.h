#pragma once
// An emulated phone that holds back its answers to one kind of request, so that a case
// can act while the control waits for it (click, cancel, close the window).
#include "tools/emulator/EmulatedPhone.h"
#include "tools/emulator/PhoneEmulator.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace vistafold::demo::testing {

inline std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the phone is told to hold back, shared with its thread.
struct HeldRequests {
    std::string kind;             // the requests the case is about ("GET_FILE")
    int hold_ms = 0;              // how long each answer is held
    bool only_the_first = true;   // else every request of the kind is held
    std::atomic<bool> armed{false};
    std::atomic<int> seen{0};     // requests of the kind since armed
    std::atomic<std::int64_t> held_until_ms{0};
};

inline emulator::EmulatorOptions Holding(const std::shared_ptr<HeldRequests>& held)
{
    emulator::EmulatorOptions options;
    options.hold_reply = [held](std::uint8_t type, const std::string& payload) {
        if (!held->armed || emulator::RequestKind(type, payload) != held->kind)
            return 0;
        if (++held->seen > 1 && held->only_the_first)
            return 0;
        held->held_until_ms = NowMs() + held->hold_ms;
        return held->hold_ms;
    };
    return options;
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace vistafold::demo::testing
