// The gallery mounted with `vistafold mount`, against the emulated phone (the program
// vistafold-emulator beside this build's tools, in a process of its own):
//  - cp of 10,000-byte files through the mount at 115200 baud, beside the download that
//    `vistafold get` runs (the control's DownloadFile) on the same line, in every mode and
//    with --fast (target: the copy at 0.95 of get's rate or better). Each file is copied
//    once, from a folder listed just before, so that its bytes come from the phone;
//  - ls -lR of galleries of 100, 250 and 500 objects on a fresh mount at 115200 baud, with
//    the time per object, which stays the same when the time is linear in the objects (the
//    fastest of two runs, as the machine's other work comes and goes);
//  - the processor time of an idle mount, the status polls of its session included
//    (target: under 0.1 % of a core).
#include "bench/EmulatorProcess.h"
#include "control/VistafoldComp.h"
#include "gallery/NokiaAppLoader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vistafold::bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBaud = 115200;
constexpr std::size_t kFileSize = 10'000;
constexpr int kCopies = 5;
constexpr int kPort = 9;

fs::path BuildPath(const char* relative)
{
    return fs::read_symlink("/proc/self/exe").parent_path() / relative;
}

std::string Data(std::size_t size, int seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251);
    return data;
}

// Runs a program with its output thrown away; its exit status.
int RunProgram(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `vistafold ... mount -f POINT` until destroyed.
class Mount {
public:
    Mount(std::vector<std::string> connection, const fs::path& point) : point_(point)
    {
        std::vector<std::string> words = {BuildPath("../tools/cli/vistafold").string()};
        words.insert(words.end(), connection.begin(), connection.end());
        words.insert(words.end(), {"mount", "-f", point.string()});
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int err[2];
        if (::pipe(err) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(err[1]);
        err_ = err[0];
        // Ready once it says so.
        std::string said;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (pid_ > 0 && said.find("is mounted on") == std::string::npos && Clock::now() < deadline) {
            pollfd watched{err_, POLLIN, 0};
            if (::poll(&watched, 1, 1000) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = ::read(err_, chunk, sizeof chunk);
            if (got <= 0)
                break;
            said.append(chunk, static_cast<std::size_t>(got));
        }
        ready_ = said.find("is mounted on") != std::string::npos;
    }
    ~Mount()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::umount2(point_.c_str(), MNT_DETACH);  // only if it is still there
        if (err_ >= 0)
            ::close(err_);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool Ready() const { return ready_; }
    // Processor time of the mount's process so far, from the scheduler's account.
    double CpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
        double nanoseconds = 0;
        in >> nanoseconds;
        return nanoseconds * 1e-9;
    }

private:
    fs::path point_;
    pid_t pid_ = -1;
    int err_ = -1;
    bool ready_ = false;
};

class WorkFolder {
public:
    WorkFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vistafold-mountbench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~WorkFolder() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

enum Mode { kDau9p, kDlr3, kIrda };

// The emulated phone's options, and the vistafold tool's connection options for it.
struct Phone {
    Phone(Mode mode, const fs::path& gallery, std::uint32_t baud, const fs::path& work)
    {
        std::vector<std::string> options = {"--gallery", gallery.string()};
        if (baud != 0)
            options.insert(options.end(), {"--baud", std::to_string(baud)});
        if (mode == kIrda) {
            fs::create_directories(work / "irda");
            setenv("VISTAFOLD_IRDA_DIR", (work / "irda").c_str(), 1);
            options.push_back("--irda");
        }
        if (mode == kDlr3)
            options.push_back("--dlr3");
        process = std::make_unique<EmulatorProcess>(options);
        const std::string& line = process->FirstLine();
        if (mode == kIrda) {
            reachable = line.rfind("IRDA ", 0) == 0;
            connection = {"--mode", "irda"};
        } else {
            reachable = line.rfind("DEVICE ", 0) == 0;
            device = reachable ? line.substr(7) : std::string();
            connection = {"--port", device, "--mode", mode == kDlr3 ? "dlr3" : "dau9p"};
        }
    }
    ~Phone() { unsetenv("VISTAFOLD_IRDA_DIR"); }

    std::unique_ptr<EmulatorProcess> process;
    bool reachable = false;
    std::string device;
    std::vector<std::string> connection;
};

// Seconds per download of the files, by the control as `vistafold get` downloads.
double GetSeconds(Mode mode, bool fast, const Phone& phone, const fs::path& work, int files, std::string& error)
{
    vistafold::TTesselVistafold control;
    control.SetConnectionMode(mode == kIrda ? 2 : mode == kDlr3 ? 1 : 0);
    if (mode != kIrda) {
        setenv(("VISTAFOLD_COM" + std::to_string(kPort)).c_str(), phone.device.c_str(), 1);
        control.SetComNumber(kPort);
    }
    if (fast && mode != kIrda)
        control.SetDownloadBlockSize(vistafold::TNokiaAppLoader::kLargestBlockSize);
    if (!control.Open() || !control.GetGalleryParameters()) {
        error = "cannot open the phone: " + control.LastError();
        return 0;
    }
    std::vector<std::uint32_t> codes = control.ObjectList();
    double wall = 0;
    for (int i = 0; i < files && i < static_cast<int>(codes.size()); ++i) {
        const auto start = Clock::now();
        if (!control.DownloadFile(codes[static_cast<std::size_t>(i)], (work / "got.bin").u16string())) {
            error = "get failed: " + control.LastError();
            return 0;
        }
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    control.Close();
    return wall / files;
}

void BM_CopyThroughTheMountBesideGet(benchmark::State& state)
{
    const auto mode = static_cast<Mode>(state.range(0));
    const bool fast = state.range(1) == 1;
    if (mode == kIrda && fast) {
        state.SkipWithError("--fast is the cable's block size");
        return;
    }
    WorkFolder work;
    const fs::path gallery = work.Path() / "gallery";
    fs::create_directories(gallery);
    // Files for get, then files for cp: none of them read before it is timed.
    for (int i = 0; i < 2 * kCopies; ++i)
        std::ofstream(gallery / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << Data(kFileSize, i);
    Phone phone(mode, gallery, kBaud, work.Path());
    if (!phone.reachable) {
        state.SkipWithError("the emulated phone did not start");
        return;
    }
    std::string error;
    const double get_seconds = GetSeconds(mode, fast, phone, work.Path(), kCopies, error);
    if (get_seconds == 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::string> connection = phone.connection;
    if (fast)
        connection.push_back("--fast");
    const fs::path point = work.Path() / "phone";
    fs::create_directories(point);
    Mount mount(connection, point);
    if (!mount.Ready()) {
        state.SkipWithError("the mount did not start");
        return;
    }
    double wall = 0;
    int copies = 0;
    for (auto _ : state) {
        for (int i = kCopies; i < 2 * kCopies; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            RunProgram({"ls", "-l", point.string()});  // the folder as a user lists it first
            const auto start = Clock::now();
            const int status = RunProgram({"cp", (point / name).string(), (work.Path() / "copy.bin").string()});
            wall += std::chrono::duration<double>(Clock::now() - start).count();
            std::ifstream in(work.Path() / "copy.bin", std::ios::binary);
            const std::string copied{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (status != 0 || copied != Data(kFileSize, i)) {
                state.SkipWithError(("cp through the mount failed: " + name).c_str());
                return;
            }
            ++copies;
        }
    }
    const double cp_seconds = wall / copies;
    state.counters["cp_bytes_per_s"] = static_cast<double>(kFileSize) / cp_seconds;
    state.counters["get_bytes_per_s"] = static_cast<double>(kFileSize) / get_seconds;
    state.counters["cp_to_get_ratio"] = get_seconds / cp_seconds;
    state.counters["cp_to_get_target"] = 0.95;
}
BENCHMARK(BM_CopyThroughTheMountBesideGet)
    ->ArgNames({"mode", "fast"})
    ->Args({kDau9p, 0})
    ->Args({kDau9p, 1})
    ->Args({kDlr3, 0})
    ->Args({kDlr3, 1})
    ->Args({kIrda, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ListRecursively(benchmark::State& state)
{
    const auto objects = static_cast<int>(state.range(0));
    // Four folders that grow with the gallery, so that work per entry that grows with
    // its folder would show as well as work per object.
    constexpr int kFolders = 4;
    WorkFolder work;
    const fs::path gallery = work.Path() / "gallery";
    for (int made = 0; made < objects; ++made) {
        const fs::path dir = gallery / ("folder " + std::to_string(made % kFolders));
        if (made < kFolders)
            fs::create_directories(dir);
        else
            std::ofstream(dir / ("picture " + std::to_string(made) + ".jpg"), std::ios::binary) << Data(100, made);
    }
    Phone phone(kDau9p, gallery, kBaud, work.Path());
    if (!phone.reachable) {
        state.SkipWithError("the emulated phone did not start");
        return;
    }
    // The fastest run: the others differ by what else the computer did meanwhile.
    double fastest = 1e9;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path point = work.Path() / ("phone" + std::to_string(runs));
        fs::create_directories(point);
        auto mount = std::make_unique<Mount>(phone.connection, point);  // nothing read yet
        if (!mount->Ready()) {
            state.SkipWithError("the mount did not start");
            return;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        const int status = RunProgram({"ls", "-lR", point.string()});
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
        state.PauseTiming();
        mount.reset();
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("ls -lR failed");
            return;
        }
        ++runs;
    }
    state.counters["objects"] = objects;
    state.counters["fastest_ms"] = 1000.0 * fastest;
    state.counters["fastest_ms_per_object"] = 1000.0 * fastest / objects;
}
BENCHMARK(BM_ListRecursively)->Arg(100)->Arg(250)->Arg(500)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleMount(benchmark::State& state)
{
    WorkFolder work;
    const fs::path gallery = work.Path() / "gallery";
    fs::create_directories(gallery / "Pictures");
    std::ofstream(gallery / "Pictures" / "a.jpg", std::ios::binary) << Data(kFileSize, 1);
    Phone phone(kDau9p, gallery, kBaud, work.Path());
    const fs::path point = work.Path() / "phone";
    fs::create_directories(point);
    Mount mount(phone.connection, point);
    if (!phone.reachable || !mount.Ready()) {
        state.SkipWithError("the mount did not start");
        return;
    }
    RunProgram({"ls", "-lR", point.string()});
    const auto idle = std::chrono::seconds(state.range(0));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu_start = mount.CpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(idle);
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += mount.CpuSeconds() - cpu_start;
    }
    state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_target_percent"] = 0.1;
}
// 45 seconds: three of the session's status polls.
BENCHMARK(BM_IdleMount)->ArgName("seconds")->Arg(45)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
