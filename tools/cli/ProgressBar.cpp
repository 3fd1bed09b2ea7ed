/*
 * Builds and draws one progress line that redraws itself in place. Render turns the label, the
 * counts and the elapsed time into text. Update limits how often the line is redrawn and writes it
 * after a carriage return, followed by an escape sequence that erases the rest of the line.
 * Finish, which the destructor also runs, clears the line only if something was drawn.
 */
#include "tools/cli/ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace vistafold::cli {
namespace {

constexpr int kBarWidth = 24;

// Object counts and rates are printed as whole numbers rounded to the nearest unit; bytes go
// through FormatBytes.
std::string FormatAmount(ProgressUnit unit, double amount)
{
    if (unit == ProgressUnit::Bytes)
        return FormatBytes(static_cast<std::uint64_t>(amount));
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", amount);
    return text;
}

std::string FormatDuration(double seconds)
{
    // Rounds to the nearest second: 3725.4 gives "1:02:05" and 65 gives "1:05".
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace

std::string FormatBytes(std::uint64_t bytes)
{
    char text[32];
    // Uses decimal steps of 1000, so 1536 bytes gives "1.5 kB".
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < 1000ull * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

ProgressBar::ProgressBar(std::ostream& out, bool enabled, std::string label, ProgressUnit unit)
    : out_(out), enabled_(enabled), label_(std::move(label)), unit_(unit)
{
}

ProgressBar::~ProgressBar()
{
    Finish();
}

std::string ProgressBar::Render(const std::string& label, ProgressUnit unit, std::uint64_t done, std::uint64_t total,
                                double elapsed_seconds)
{
    std::string line = label + " [";
    // done is clamped to total so the bar never overfills; a total of 0 gives an empty bar at 0%.
    // With done 6 and total 24 the fraction is 0.25, so 6 of 24 cells are filled and the line
    // shows " 25%".
    const double fraction = total == 0 ? 0.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    const int filled = static_cast<int>(fraction * kBarWidth);
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    line += "] ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(fraction * 100));
    line += percent;
    line += FormatAmount(unit, static_cast<double>(done));
    line += " of ";
    line += total == 0 ? std::string("?") : FormatAmount(unit, static_cast<double>(total));
    if (unit == ProgressUnit::Objects)
        line += " objects";
    // The rate is left out in the first 50 ms or before any progress, where it would be
    // meaningless or a division by zero. With 500 of 1000 bytes after 2 s the line adds "250 B/s
    // 0:02 left".
    if (elapsed_seconds > 0.05 && done > 0) {
        const double rate = static_cast<double>(done) / elapsed_seconds;
        line += "  ";
        line += unit == ProgressUnit::Bytes ? FormatBytes(static_cast<std::uint64_t>(rate)) : FormatAmount(unit, rate);
        line += "/s";
        // Skipped when total is below done, which includes an unknown total of 0.
        if (total >= done)
            line += "  " + FormatDuration(static_cast<double>(total - done) / rate) + " left";
    }
    return line;
}

void ProgressBar::Update(std::uint64_t done, std::uint64_t total)
{
    if (!enabled_)
        return;
    const auto now = Clock::now();
    // Redraws that come within 100 ms of the last one are dropped, but the final state where done
    // equals total is always drawn.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100) && done != total)
        return;
    last_draw_ = now;
    drawn_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    out_ << '\r' << Render(label_, unit_, done, total, elapsed) << "\033[K" << std::flush;
}

void ProgressBar::Finish()
{
    if (enabled_ && drawn_)
        out_ << "\r\033[K" << std::flush;
    // Cleared so that the destructor's own Finish writes nothing more after an explicit one.
    drawn_ = false;
}

} // namespace vistafold::cli
