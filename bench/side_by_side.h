#pragma once
// Our function and the reference tool on the same files in one run: each
// iteration times one of each, alternately, so that both see the same cache
// and machine state. The benchmark's counters say what matters:
//   ours_ms, reference_ms  mean wall time per run
//   ratio                  reference time / our time (1.0 = as fast; goal >= 0.9)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// The folder beside the benchmark program where its files are made.
std::filesystem::path work_folder(const std::string& name);

// Runs a shell command; aborts the benchmark run when it fails (a missing
// reference tool must not pass for a fast one).
void run_command(const std::string& command);

template <class Ours, class Reference>
void side_by_side(benchmark::State& state, Ours&& ours, Reference&& reference) {
    using clock = std::chrono::steady_clock;
    double ours_s = 0, reference_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        ours();
        const auto t1 = clock::now();
        reference();
        const auto t2 = clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        const double b = std::chrono::duration<double>(t2 - t1).count();
        ours_s += a;
        reference_s += b;
        state.SetIterationTime(a + b);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours_s / n;
    state.counters["reference_ms"] = 1000 * reference_s / n;
    state.counters["ratio"] = reference_s / ours_s;
}

}  // namespace bench
