#pragma once
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace vistafold::cli {

enum class ProgressUnit { Bytes, Objects };

// One line of progress on a terminal, redrawn in place: a bar, the amount done, the
// rate and the time left. A disabled bar writes nothing (output that is not a terminal).
class ProgressBar {
public:
    ProgressBar(std::ostream& out, bool enabled, std::string label, ProgressUnit unit);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `total` 0 means not known yet. Redraws at most ten times a second, and always
    // when done reaches the total.
    void Update(std::uint64_t done, std::uint64_t total);
    // Erases the line.
    void Finish();

    // The line for the given state, without the carriage return.
    static std::string Render(const std::string& label, ProgressUnit unit, std::uint64_t done, std::uint64_t total,
                              double elapsed_seconds);

private:
    using Clock = std::chrono::steady_clock;
    std::ostream& out_;
    bool enabled_;
    std::string label_;
    ProgressUnit unit_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
    bool drawn_ = false;
};

// "999 B", "1.5 kB", "12.3 MB".
std::string FormatBytes(std::uint64_t bytes);

} // namespace vistafold::cli
