// Transfers of 10,000 bytes between the gallery control and the emulated phone at 115200
// baud, in both cable modes: downloads with the phone handing bytes over one at a time and
// in 8- and 64-byte packets, in the normal and the fast block size, and uploads. Reports the
// payload rate, how close the transfer comes to the time its bytes need on the line
// (target: at least 0.95 of it), the processor time as a share of the wall time (target:
// at most 1 %), the wake-ups that cost (the process's threads going to sleep and waking
// again, steadier than the processor time on a busy machine) and, for fast downloads, the payload rate target, also against a phone that
// sends its frames on without waiting for each acknowledgement. The emulated phone runs in
// a process of its own (the program vistafold-emulator beside this build's tools), so that
// the processor time measured here is the computer side's alone.
#include "bench/EmulatorProcess.h"
#include "bench/WireTime.h"
#include "control/VistafoldComp.h"
#include "gallery/NokiaAppLoader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using vistafold::TTesselVistafold;
using namespace vistafold::bench;

constexpr std::uint32_t kBaud = 115200;
constexpr std::size_t kFileSize = 10'000;
constexpr int kPort = 9;

// Times the process's threads have gone to sleep and been woken again so far.
long WakeUps()
{
    long total = 0;
    for (const auto& thread : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(thread.path() / "status");
        for (std::string line; std::getline(status, line);) {
            constexpr std::string_view kField = "voluntary_ctxt_switches:";
            if (line.rfind(kField, 0) == 0)
                total += std::stol(line.substr(kField.size()));
        }
    }
    return total;
}

struct Setup {
    bool dlr3 = false;
    int chunk = 64;     // bytes the phone's side hands over at a time
    bool fast = false;  // 1000-byte download blocks
    // Frames the phone sends before it waits for an acknowledgement; 1 waits for each.
    int frames_in_flight = 1;
};

// The emulated phone serving `gallery` on a pseudo-terminal its first line names.
std::vector<std::string> CablePhoneOptions(const fs::path& gallery, const Setup& setup)
{
    std::vector<std::string> options = {"--baud",     std::to_string(kBaud), "--gallery", gallery.string(),
                                        "--writable", "--chunk",             std::to_string(setup.chunk)};
    if (setup.dlr3)
        options.emplace_back("--dlr3");
    options.insert(options.end(), {"--frames-in-flight", std::to_string(setup.frames_in_flight)});
    return options;
}

std::string DeviceOf(const EmulatorProcess& phone)
{
    const std::string& line = phone.FirstLine();
    return line.rfind("DEVICE ", 0) == 0 ? line.substr(7) : std::string();
}

struct Rig {
    Rig(const fs::path& gallery, const Setup& setup, const fs::path& log_dir) : phone(CablePhoneOptions(gallery, setup))
    {
        const std::string device = DeviceOf(phone);
        if (device.empty())
            return;
        setenv(("VISTAFOLD_COM" + std::to_string(kPort)).c_str(), device.c_str(), 1);
        control.SetComNumber(kPort);
        control.SetConnectionMode(setup.dlr3 ? 1 : 0);
        if (setup.fast)
            control.SetDownloadBlockSize(vistafold::TNokiaAppLoader::kLargestBlockSize);
        if (!log_dir.empty()) {
            control.SetInLogName((log_dir / "in.log").string());
            control.SetOutLogName((log_dir / "out.log").string());
        }
        // The gallery holds one file and one folder, in the order the phone lists them.
        opened = control.Open() && control.GetGalleryParameters() && control.GetFirst();
        while (opened && (file == 0 || folder == 0)) {
            (control.IsDir() ? folder : file) = control.ObjectCode();
            if (!control.GetNext())
                break;
        }
        opened = opened && file != 0 && folder != 0;
    }

    EmulatorProcess phone;
    TTesselVistafold control;
    std::uint32_t file = 0;
    std::uint32_t folder = 0;
    bool opened = false;
};

enum class Direction { Download, Upload };

// One transfer; an upload goes under a fresh name and is deleted again untimed.
bool Transfer(Rig& rig, Direction direction, const fs::path& work, int round)
{
    if (direction == Direction::Download)
        return rig.control.DownloadFile(rig.file, (work / "download.bin").u16string());
    const std::u16string name = u"up" + fs::path(std::to_string(round)).u16string() + u".bin";
    return rig.control.UploadFile(rig.folder, (work / "upload.bin").u16string(), name);
}

void RemoveUpload(Rig& rig)
{
    if (rig.control.ObjectCode() != rig.file && rig.control.ObjectCode() != rig.folder)
        rig.control.DeleteObject(rig.control.ObjectCode());
}

// Bytes that cross the line in both directions for one transfer, from the frame logs of
// an untimed run with a phone of its own: the logged frames, the preambles that the logs
// leave out, and the computer's acknowledgements if its log leaves them out too.
std::size_t WireBytesOfOneTransfer(const fs::path& gallery, const Setup& setup, Direction direction,
                                   const fs::path& work)
{
    const fs::path in_log = work / "in.log", out_log = work / "out.log";
    Rig rig(gallery, setup, work);
    const std::size_t in_start = LineCount(in_log), out_start = LineCount(out_log);
    if (!rig.opened || !Transfer(rig, direction, work, 0))
        return 0;

    return WireBytesSince(in_log, in_start, out_log, out_start, setup.dlr3, setup.frames_in_flight > 1);
}

void RunTransfers(benchmark::State& state, Direction direction, const Setup& setup)
{
    std::string pattern = (fs::temp_directory_path() / "vistafold-bench-XXXXXX").string();
    const fs::path work = ::mkdtemp(pattern.data());
    const fs::path gallery = work / "gallery";
    fs::create_directories(gallery / "inbox");
    std::string data(kFileSize, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(gallery / "bench.bin", std::ios::binary) << data;
    std::ofstream(work / "upload.bin", std::ios::binary) << data;

    const std::size_t wire_bytes = WireBytesOfOneTransfer(gallery, setup, direction, work);
    Rig rig(gallery, setup, {});
    if (wire_bytes == 0 || !rig.opened) {
        state.SkipWithError(("cannot transfer with the emulated phone: " + rig.control.LastError()).c_str());
        fs::remove_all(work);
        return;
    }

    double wall = 0, cpu = 0;
    long wake_ups = 0;
    std::int64_t transfers = 0;
    for (auto _ : state) {
        const long wake_ups_start = WakeUps();
        const double cpu_start = ProcessCpuSeconds();
        const auto wall_start = std::chrono::steady_clock::now();
        const bool ok = Transfer(rig, direction, work, static_cast<int>(transfers) + 1);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        cpu += ProcessCpuSeconds() - cpu_start;
        wake_ups += WakeUps() - wake_ups_start;
        if (!ok) {
            state.SkipWithError(("transfer failed: " + rig.control.LastError()).c_str());
            break;
        }
        ++transfers;
        if (direction == Direction::Upload) {
            state.PauseTiming();
            RemoveUpload(rig);
            state.ResumeTiming();
        }
    }
    if (transfers > 0) {
        const double wire_seconds = static_cast<double>(wire_bytes * kBitsPerByte) / kBaud;
        const double per_transfer = wall / static_cast<double>(transfers);
        state.counters["payload_bytes_per_s"] = static_cast<double>(kFileSize) / per_transfer;
        // What the line allows at most: the payload rate if nothing but the bytes took time.
        state.counters["line_limit_bytes_per_s"] = static_cast<double>(kFileSize) / wire_seconds;
        if (setup.fast)
            state.counters["payload_target_bytes_per_s"] = setup.dlr3 ? 9500.0 : 8000.0;
        state.counters["wire_bytes"] = static_cast<double>(wire_bytes);
        state.counters["wire_time_ratio"] = wire_seconds / per_transfer;
        state.counters["wire_time_target"] = 0.95;
        state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
        state.counters["cpu_target_percent"] = 1.0;
        state.counters["wake_ups_per_transfer"] = static_cast<double>(wake_ups) / static_cast<double>(transfers);
    }
    rig.control.Close();
    fs::remove_all(work);
}

void BM_Download10000(benchmark::State& state)
{
    RunTransfers(state, Direction::Download,
                 Setup{state.range(0) == 1, static_cast<int>(state.range(1)), state.range(2) == 1});
}
BENCHMARK(BM_Download10000)
    ->ArgNames({"dlr3", "chunk", "fast"})
    ->ArgsProduct({{0, 1}, {64, 8, 1}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Upload10000(benchmark::State& state)
{
    RunTransfers(state, Direction::Upload, Setup{state.range(0) == 1, 64, false});
}
// The fast mode against a phone that keeps sending while the computer's acknowledgements
// are on their way, as against one that waits for each: the line limit differs.
void BM_FastDownload10000FromAPhoneThatSendsOn(benchmark::State& state)
{
    RunTransfers(state, Direction::Download, Setup{state.range(0) == 1, 64, true, 8});
}
BENCHMARK(BM_FastDownload10000FromAPhoneThatSendsOn)
    ->ArgName("dlr3")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Upload10000)->ArgName("dlr3")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
