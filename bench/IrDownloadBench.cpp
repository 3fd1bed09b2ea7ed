// A 10,000-byte download over infrared at 115200 baud: discovery in a neighbourhood of
// its own, then the session and the gallery add-on against the emulated phone, which
// paces its bytes at that line rate (the program vistafold-emulator beside this build's
// tools, so that the processor time measured here is the computer side's alone).
// Reports the payload rate, how close the transfer comes to the time its bytes need on
// the line (target: at least 0.95 of it) and the processor time as a share of the wall
// time (target: under 2 %).
#include "bench/EmulatorProcess.h"
#include "gallery/GalleryMessages.h"
#include "gallery/NokiaAppLoader.h"
#include "link/ConnSender.h"
#include "session/NokiaPhone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vistafold;
using bench::EmulatorProcess;
using bench::ProcessCpuSeconds;

constexpr std::uint32_t kBaud = 115200;
constexpr std::size_t kFileSize = 10'000;
constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kPhoNetHeader = 6;
constexpr int kBitsPerByte = 10;  // start bit, eight data bits, stop bit

// The emulated phone in infrared range: its first line says it is.
std::vector<std::string> InfraredPhoneOptions(const fs::path& gallery)
{
    return {"--irda", "--baud", std::to_string(kBaud), "--gallery", gallery.string()};
}

// Counts the bytes of the gallery frames the phone sends.
class ReceivedBytes : public TNokiaPhoneAddon {
public:
    ReceivedBytes() { FMessageTypes = "\x6D"; }
    void HandleReply(std::uint8_t, const std::string& frame, platform::NameValueList&, platform::NameValueList&) override
    {
        bytes += frame.size();
    }
    std::size_t bytes = 0;
};

void BM_InfraredDownload10000(benchmark::State& state)
{
    std::string pattern = (fs::temp_directory_path() / "vistafold-irbench-XXXXXX").string();
    const fs::path work = ::mkdtemp(pattern.data());
    const fs::path gallery = work / "gallery";
    fs::create_directories(gallery);
    fs::create_directories(work / "irda");
    fs::permissions(work / "irda", fs::perms::owner_all);  // a neighbourhood others can write to is refused
    setenv("VISTAFOLD_IRDA_DIR", (work / "irda").c_str(), 1);
    std::string data(kFileSize, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(gallery / "bench.bin", std::ios::binary) << data;

    bool opened = false;
    std::uint32_t code = 0;
    {
        EmulatorProcess emulated(InfraredPhoneOptions(gallery));
        TNokiaPhone phone;
        TNokiaAppLoader loader;
        ReceivedBytes received;
        loader.SetConnection(&phone);
        received.SetConnection(&phone);
        if (emulated.FirstLine().rfind("IRDA ", 0) == 0) {
            TIrEnumerator enumerator;
            int socket = 0;
            enumerator.OnConnect = [&](const std::string&, int connected) { socket = connected; };
            if (enumerator.ConnectPhones() == 1) {
                phone.SetConnectionMode(TConnectionMode::cmIR);
                phone.SetSocket(socket);
                std::u16string name;
                std::vector<std::uint32_t> children;
                std::uint32_t size = 0;
                platform::DateTime date = 0;
                opened = phone.Connect() && loader.ReadObject(RootFolderCode, name, children, size, date) &&
                         children.size() == 1;
                code = opened ? children[0] : 0;
            }
        }
        if (!opened) {
            state.SkipWithError("cannot reach the emulated phone in infrared range");
        } else {
            // Bytes to the phone: the object read, then one request per block.
            const std::size_t blocks = (kFileSize + kBlockSize - 1) / kBlockSize;
            const std::size_t sent = kPhoNetHeader + ReadObjectRequest(code).size() +
                                     blocks * (kPhoNetHeader + GetFileRequest(code, 0, kBlockSize).size());
            double wall = 0, cpu = 0;
            std::size_t wire_bytes = 0;
            std::int64_t downloads = 0;
            for (auto _ : state) {
                received.bytes = 0;
                std::string file;
                const double cpu_start = ProcessCpuSeconds();
                const auto wall_start = std::chrono::steady_clock::now();
                const bool ok = loader.FetchFile(code, file);
                wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
                cpu += ProcessCpuSeconds() - cpu_start;
                if (!ok || file != data) {
                    state.SkipWithError(("download failed: " + loader.LastError()).c_str());
                    break;
                }
                wire_bytes += sent + received.bytes;
                ++downloads;
            }
            if (downloads > 0) {
                const double wire_seconds = static_cast<double>(wire_bytes * kBitsPerByte) / kBaud;
                state.counters["payload_bytes_per_s"] =
                    static_cast<double>(kFileSize) * static_cast<double>(downloads) / wall;
                state.counters["wire_bytes"] = static_cast<double>(wire_bytes) / static_cast<double>(downloads);
                state.counters["wire_time_ratio"] = wire_seconds / wall;
                state.counters["wire_time_target"] = 0.95;
                state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
                state.counters["cpu_target_percent"] = 2.0;
            }
            phone.Disconnect();
        }
        received.SetConnection(nullptr);
        loader.SetConnection(nullptr);
    }
    unsetenv("VISTAFOLD_IRDA_DIR");
    fs::remove_all(work);
}
BENCHMARK(BM_InfraredDownload10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
