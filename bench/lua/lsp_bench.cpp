// Reading and writing a setup file (readlsp, then writelsp to another name):
// the demo game's full setup (fifteen sections), and one ten times larger
// (each section ten times over under other names). In one run, so the
// counter `large_over_small` compares like with like; it must stay near 10
// (at most 12): no step of reading or writing may grow faster than the file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "demo_game.h"
#include "plugin_fixture.h"
#include "side_by_side.h"

namespace {

const char kFiles[] = R"(
  local setup = readlsp("savedgames\\5slot_gravel.lsp")
  writelsp(setup, "small.lsp")
  local large = { setup[1] }
  for k = 1, 10 do
    for name, section in pairs(setup) do
      if type(name) == "string" then
        large[name .. k] = section
      end
    end
  end
  writelsp(large, "large.lsp")
  function bench_round_trip(path)
    writelsp(readlsp(path), "out.lsp")
  end
)";

double round_trip(lua_State* L, const char* path) {
    const auto t0 = std::chrono::steady_clock::now();
    lua_getglobal(L, "bench_round_trip");
    lua_pushstring(L, path);
    if (lua_pcall(L, 1, 0, 0) != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void SetupFileRoundTrip(benchmark::State& state) {
    const auto work = bench::work_folder("setup_files");
    std::filesystem::current_path(work);
    std::string error;
    if (!demo::lay_out_game_folder(".", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    bench::PluginFixture f(kFiles);
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    double small = 0, large = 0;
    for (auto _ : state) {
        const double a = round_trip(f.L, "small.lsp");
        const double b = round_trip(f.L, "large.lsp");
        small += a;
        large += b;
        state.SetIterationTime(a + b);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["small_ms"] = 1000 * small / n;
    state.counters["large_ms"] = 1000 * large / n;
    state.counters["large_over_small"] = large / small;
    state.counters["small_bytes"] = static_cast<double>(std::filesystem::file_size("small.lsp"));
    state.counters["large_bytes"] = static_cast<double>(std::filesystem::file_size("large.lsp"));
}
BENCHMARK(SetupFileRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
