// How much processor time a wait on the main thread's message loop costs. A spinning
// wait uses all of its wall time; the target is under 2 %.
#include "support/Timers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_PumpingWait200(benchmark::State& state)
{
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu_start = ProcessCpuSeconds();
        const auto wall_start = std::chrono::steady_clock::now();
        vistafold::PumpingWait(200);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        cpu += ProcessCpuSeconds() - cpu_start;
    }
    state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
    state.counters["target_percent"] = 2.0;
}
BENCHMARK(BM_PumpingWait200)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
