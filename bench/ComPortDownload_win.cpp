// The 10,000-byte download of DownloadBench on Windows: through the gallery control and
// a Windows serial port, from a phone at 115200 baud on COM N (tools/wine/bench.sh puts
// the Linux emulated phone there). Prints the payload rate, the ratio of the time the
// bytes need on the line to the time taken, and the processor time as a share of it.
//
//   bench_ComPortDownload --com N [--dlr3] [--runs K]
#include "bench/WireTime.h"
#include "control/VistafoldComp.h"
#include "platform/MessageLoop.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using vistafold::TTesselVistafold;

constexpr double kBaud = 115200;

double ProcessCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

} // namespace

int main(int argc, char** argv)
{
    int com = 0, runs = 3;
    bool dlr3 = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--com") && i + 1 < argc)
            com = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dlr3"))
            dlr3 = true;
    }
    if (com < 1 || com > 16 || runs < 1) {
        std::fprintf(stderr, "usage: bench_ComPortDownload --com N [--dlr3] [--runs K]\n");
        return 2;
    }
    vistafold::platform::MessageLoop::Main();

    const fs::path work = fs::temp_directory_path() / ("vistafold-bench-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(work);
    const fs::path in_log = work / "in.log", out_log = work / "out.log", target = work / "download.bin";

    TTesselVistafold control;
    control.SetComNumber(com);
    control.SetConnectionMode(dlr3 ? 1 : 0);
    control.SetInLogName(in_log.string());
    control.SetOutLogName(out_log.string());
    // The gallery holds one file.
    const auto open = [&] {
        if (control.Open() && control.GetGalleryParameters() && control.GetFirst())
            return true;
        std::fprintf(stderr, "cannot reach the phone on COM%d: %s\n", com, control.LastError().c_str());
        return false;
    };
    if (!open())
        return 1;
    const std::uint32_t code = control.ObjectCode();
    const std::uint32_t size = control.ObjectSize();

    // One logged download tells the bytes on the line; the timed ones log nothing.
    const std::size_t in_start = vistafold::bench::LineCount(in_log), out_start = vistafold::bench::LineCount(out_log);
    if (!control.DownloadFile(code, target.u16string())) {
        std::fprintf(stderr, "download failed: %s\n", control.LastError().c_str());
        return 1;
    }
    const std::size_t wire_bytes = vistafold::bench::WireBytesSince(in_log, in_start, out_log, out_start, dlr3);
    // The link takes its log names when it opens: without opening anew it would go on
    // logging (under Wine, opening and closing a file for every line).
    control.Close();
    control.SetInLogName("");
    control.SetOutLogName("");
    if (!open())
        return 1;

    double wall = 0, cpu = 0;
    for (int run = 0; run < runs; ++run) {
        const double cpu_start = ProcessCpuSeconds();
        const auto wall_start = std::chrono::steady_clock::now();
        if (!control.DownloadFile(code, target.u16string())) {
            std::fprintf(stderr, "download failed: %s\n", control.LastError().c_str());
            return 1;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        cpu += ProcessCpuSeconds() - cpu_start;
    }
    control.Close();
    fs::remove_all(work);

    const double per_download = wall / runs;
    const double wire_seconds = static_cast<double>(wire_bytes) * vistafold::bench::kBitsPerByte / kBaud;
    std::printf("ComPortDownload/dlr3:%d  %d bytes  %.0f ms per download  payload_bytes_per_s=%.0f  wire_bytes=%zu  "
                "wire_time_ratio=%.3f (target 0.95)  cpu_share_percent=%.2f (target 1)\n",
                dlr3 ? 1 : 0, static_cast<int>(size), per_download * 1000, size / per_download, wire_bytes,
                wire_seconds / per_download, 100.0 * cpu / wall);
    return 0;
}
