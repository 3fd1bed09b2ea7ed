// How much processor time a named operation costs while it waits for a reply that never
// comes. The wait sleeps on the main thread's message loop between rounds of message
// processing, so the target is under 2 % of the wall time; a spinning wait would use
// all of it.
//
// The phone is emulated in this process on a pseudo-terminal. Its thread reads what
// the session writes and then sleeps; its share is counted in the process figure and
// left out of the main thread's.
#include "session/NokiaPhone.h"
#include "tools/emulator/PhoneEmulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Application messages of type 0xD9 get one attempt, so a timeout is exactly one wait.
constexpr std::uint8_t kUnansweredType = 0xD9;

void BM_SendAndWaitTimeout1s(benchmark::State& state)
{
    using namespace vistafold;
    emulator::EmulatorOptions options;
    options.product_code = "NHL-4U";
    options.ignore_request = [](std::uint8_t type, const std::string&) { return type == kUnansweredType; };
    emulator::PhoneEmulator phone_emulator(options);
    setenv("VISTAFOLD_COM1", phone_emulator.DevicePath().c_str(), 1);

    TNokiaPhone phone;
    phone.SetComNumber(1);
    if (!phone.Connect()) {
        state.SkipWithError("the emulated phone did not connect");
        return;
    }

    double process_cpu = 0, thread_cpu = 0, wall = 0;
    int timeouts = 0;
    for (auto _ : state) {
        std::string reply;
        const double process_start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double thread_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto wall_start = std::chrono::steady_clock::now();
        const bool answered = phone.SendAndWait(kUnansweredType, std::string("\x00\x01\x00\x60", 4), "APP3", 1, reply);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        thread_cpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
        process_cpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
        if (!answered)
            ++timeouts;
    }
    phone.Disconnect();
    if (timeouts != static_cast<int>(state.iterations()))
        state.SkipWithError("the emulated phone answered a request it should have ignored");
    state.counters["cpu_share_percent"] = 100.0 * thread_cpu / wall;
    state.counters["process_cpu_share_percent"] = 100.0 * process_cpu / wall;
    state.counters["target_percent"] = 2.0;
}
BENCHMARK(BM_SendAndWaitTimeout1s)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
