// How alive Showbench's Win32 window stays while the control downloads from a phone at
// 115200 baud (Windows, run under Wine by tools/wine/bench.sh): a 10 ms timer of the window's
// thread runs during the download, and the longest gap between two of its ticks is what a
// user would see as a freeze. Target: no gap longer than one frame at 60 Hz (16.7 ms). The
// phone is the emulated one in this process on the linked COM ports of
// VISTAFOLD_EMULATOR_LINES; the control comes from the library regsvr32 registered.
//
//   bench_ShowbenchResponsiveness [--runs K]
#include "demo/Tessel_TLB.h"
#include "demo/ShowbenchOptions.h"
#include "demo/win/DemoWindow.h"
#include "tests/demo/win/FormDriver.h"
#include "tools/emulator/PhoneEmulator.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace vistafold;
using namespace vistafold::demo::win;
using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 1000.0 / 60.0;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// What the 10 ms timer sees while a download runs.
struct Watch {
    bool running = false;
    Clock::time_point last_tick;
    double longest_gap_ms = 0;
    long ticks = 0;

    void Tick()
    {
        if (!running)
            return;
        const Clock::time_point now = Clock::now();
        longest_gap_ms = std::max(longest_gap_ms, Milliseconds(now - last_tick));
        last_tick = now;
        ++ticks;
    }
};
Watch watch;

int Run(int runs)
{
    emulator::EmulatorOptions options;
    options.baud = 115200;
    emulator::PhoneEmulator phone(options);
    // The window keeps its choices under a key of the run's own, not the user's.
    const std::wstring settings = L"Software\\Tessel\\Showbench bench " + std::to_wstring(::GetCurrentProcessId());
    struct DropKey {
        const std::wstring& key;
        ~DropKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
    } drop_key{settings};
    DemoWindow window(settings);
    demo::testing::FormDriver form(window.Handle());
    demo::testing::MessageBoxWatcher boxes;
    // Measured from the click until the form reports the download: the box that follows
    // is not part of the wait.
    window.OnMessage = [](const std::string&) {
        watch.Tick();
        watch.running = false;
    };
    window.Show(SW_SHOWNORMAL);
    window.ChooseCable(phone.ServeAsCom(1));
    if (!form.Click(btnConnect) || !form.Click(btnReadGallery)) {
        std::fprintf(stderr, "bench_ShowbenchResponsiveness: the phone did not connect\n");
        return 1;
    }
    const auto nodes = form.Tree();
    const auto sunset = nodes.find("/Graphics/Sunset.bmp");
    if (sunset == nodes.end()) {
        std::fprintf(stderr, "bench_ShowbenchResponsiveness: the gallery was not read\n");
        return 1;
    }
    const auto size = reinterpret_cast<const demo::TGalleryItem*>(sunset->second.data)->Size;
    form.Select(sunset->second.item);
    const std::filesystem::path target =
        std::filesystem::temp_directory_path() / ("showbench-bench-" + std::to_string(::GetCurrentProcessId()));
    form.Type(edPath, target.string());
    demo::testing::WaitFor([&] { return form.Text(lbCode) == std::to_string(*phone.CodeOf(u"/Graphics/Sunset.bmp")); });

    const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) CALLBACK { watch.Tick(); });
    double download_ms = 0;
    for (int run = 0; run < runs; ++run) {
        if (!demo::testing::WaitFor([&] { return form.Enabled(btnDownload); })) {
            std::fprintf(stderr, "bench_ShowbenchResponsiveness: Download stayed off\n");
            return 1;
        }
        // A fresh download each time: replacing the one before would first ask.
        std::error_code gone;
        std::filesystem::remove(target, gone);
        const Clock::time_point start = Clock::now();
        watch.running = true;
        watch.last_tick = start;
        ::SendMessageW(form.Child(btnDownload), BM_CLICK, 0, 0);
        download_ms += Milliseconds(Clock::now() - start);
    }
    ::KillTimer(nullptr, timer);
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    const bool all_written = boxes.Texts() == std::vector<std::string>(runs, demo::TDemoForm::kDownloaded);
    std::printf("ShowbenchResponsiveness  %d downloads of %d bytes at 115200 baud  download_ms=%.0f  host_ticks=%ld  "
                "longest_gap_ms=%.1f (target %.1f: one frame at 60 Hz)  gap_within_frame=%d%s\n",
                runs, static_cast<int>(size), download_ms / runs, watch.ticks / runs, watch.longest_gap_ms, kFrameMs,
                watch.longest_gap_ms <= kFrameMs ? 1 : 0, all_written ? "" : "  (a download failed)");
    return all_written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
    }
    if (runs < 1) {
        std::fprintf(stderr, "usage: bench_ShowbenchResponsiveness [--runs K]\n");
        return 2;
    }
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES | ICC_UPDOWN_CLASS};
    ::InitCommonControlsEx(&controls);
    if (FAILED(::OleInitialize(nullptr)))
        return 1;
    int status = 1;
    try {
        status = Run(runs);
    } catch (const vistafold::demo::EOleException& e) {
        std::fprintf(stderr, "bench_ShowbenchResponsiveness: %s\n", vistafold::demo::ControlCreationAdvice(e).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ShowbenchResponsiveness: %s\n", e.what());
    }
    ::OleUninitialize();
    return status;
}
