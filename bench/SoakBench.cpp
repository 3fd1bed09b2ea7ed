// A soak of the gallery control against the emulated phone: 1,000 operations in cycles of
// connect, walk the whole gallery, download a file, upload a file, delete it, disconnect,
// over the cable and over infrared. Reports the resident memory and the open descriptors
// of this process at the start and at the end: what a long-running host keeps must stay
// flat (target: the memory grows by less than 1 MB; the descriptors are as many as at the
// start). The start is taken after one cycle, so that what the process makes once (the
// main loop, the product table, the first buffers of the allocator) is not counted as
// growth. The phone runs in a process of its own (the program vistafold-emulator beside
// this build's tools), so that the figures are the computer side's alone.
#include "bench/EmulatorProcess.h"
#include "control/VistafoldComp.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vistafold::TTesselVistafold;
using vistafold::bench::EmulatorProcess;

constexpr int kOperations = 1000;
constexpr int kOperationsPerCycle = 6;
constexpr int kPort = 9;
constexpr double kGrowthTargetKb = 1024;

long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long OpenDescriptors()
{
    long count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1;  // the directory being listed
}

enum class Link { Cable, Infrared };

class Soak {
public:
    Soak(Link link, const fs::path& work) : link_(link), work_(work)
    {
        std::ofstream(work_ / "upload.bin", std::ios::binary) << std::string(2000, 'u');
    }

    // One cycle of six operations; false, with the reason in `error`, when one failed.
    bool Cycle(std::string& error)
    {
        const auto fail = [&](const char* what) {
            error = std::string(what) + ": " + control_.LastError();
            control_.Close();
            return false;
        };
        if (!control_.Open())
            return fail("connect");
        std::uint32_t folder = 0, file = 0;
        if (!Walk(folder, file))
            return fail("walk");
        const fs::path target = work_ / "download.bin";
        if (!control_.DownloadFile(file, target.u16string()))
            return fail("download");
        fs::remove(target);
        if (!control_.UploadFile(folder, (work_ / "upload.bin").u16string(), u"soak.bin"))
            return fail("upload");
        if (!control_.DeleteObject(control_.ObjectCode()))
            return fail("delete");
        control_.Close();
        return control_.GetState() == 0 || fail("disconnect");
    }

    void Configure(const std::string& first_line)
    {
        if (link_ == Link::Cable) {
            ::setenv(("VISTAFOLD_COM" + std::to_string(kPort)).c_str(), first_line.substr(7).c_str(), 1);
            control_.SetComNumber(kPort);
            control_.SetConnectionMode(0);
        } else {
            control_.SetConnectionMode(2);
        }
    }

private:
    // Every object, breadth first as a host walks; the first folder and file met.
    bool Walk(std::uint32_t& folder, std::uint32_t& file)
    {
        std::deque<std::uint32_t> folders;
        const auto take_list = [&] {
            for (bool more = control_.GetFirst(); more; more = control_.GetNext()) {
                if (!control_.LastError().empty())
                    return false;
                if (control_.IsDir()) {
                    folders.push_back(control_.ObjectCode());
                    folder = folder == 0 ? control_.ObjectCode() : folder;
                } else {
                    file = file == 0 ? control_.ObjectCode() : file;
                }
            }
            return true;
        };
        if (!control_.GetGalleryParameters() || !take_list())
            return false;
        for (; !folders.empty(); folders.pop_front())
            if (control_.GetObjectParameters(folders.front()) && !take_list())
                return false;
        return folder != 0 && file != 0;
    }

    Link link_;
    fs::path work_;
    TTesselVistafold control_;
};

void BM_Soak(benchmark::State& state)
{
    const Link link = state.range(0) == 0 ? Link::Cable : Link::Infrared;
    std::string pattern = (fs::temp_directory_path() / "vistafold-soak-XXXXXX").string();
    const fs::path work = ::mkdtemp(pattern.data());
    fs::create_directories(work / "irda");
    ::setenv("VISTAFOLD_IRDA_DIR", (work / "irda").c_str(), 1);
    for ([[maybe_unused]] auto _ : state) {
        // The sample gallery, held in memory by the phone: the upload and the delete of
        // every cycle leave it as it was.
        EmulatorProcess phone(link == Link::Cable ? std::vector<std::string>{} : std::vector<std::string>{"--irda"});
        if (phone.FirstLine().empty()) {
            state.SkipWithError("the emulated phone did not start");
            break;
        }
        Soak soak(link, work);
        soak.Configure(phone.FirstLine());
        std::string error;
        const long first_kb = ResidentKb();
        if (!soak.Cycle(error)) {
            state.SkipWithError(("warm-up cycle: " + error).c_str());
            break;
        }
        const long start_kb = ResidentKb(), start_descriptors = OpenDescriptors();
        int operations = 0;
        while (operations < kOperations && soak.Cycle(error))
            operations += kOperationsPerCycle;
        if (operations < kOperations) {
            state.SkipWithError(("after " + std::to_string(operations) + " operations, " + error).c_str());
            break;
        }
        const long end_kb = ResidentKb(), end_descriptors = OpenDescriptors();
        state.counters["operations"] = operations;
        state.counters["rss_first_kb"] = static_cast<double>(first_kb);
        state.counters["rss_start_kb"] = static_cast<double>(start_kb);
        state.counters["rss_end_kb"] = static_cast<double>(end_kb);
        state.counters["rss_growth_kb"] = static_cast<double>(end_kb - start_kb);
        state.counters["rss_growth_target_kb"] = kGrowthTargetKb;
        state.counters["fds_start"] = static_cast<double>(start_descriptors);
        state.counters["fds_end"] = static_cast<double>(end_descriptors);
    }
    fs::remove_all(work);
}
BENCHMARK(BM_Soak)->ArgName("infrared")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
