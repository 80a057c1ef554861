// One menu frame (_DRAW_FRONTEND) of a results dialog: a multi-column list of
// 17 rows and 7 columns, every cell 40 characters, drawn through a game whose
// operations do nothing, so the figure is the script's own cost per frame.
// A second run draws 100,000 frames and reports the Lua heap before and after
// (both after a full collection): a frame must leave nothing behind.
#include <benchmark/benchmark.h>

#include "plugin_fixture.h"

namespace {

const char kResultsDialog[] = R"(
  if not stringtrimlen then
    error("stringtrimlen is not registered in this build yet", 0)
  end
  local rows = {}
  for i = 1, 17 do
    local row = {}
    for k = 1, 7 do
      row[k] = string.sub(string.format("Row %02d, column %d: %s", i, k, string.rep("abcdefghij", 4)), 1, 40)
    end
    rows[i] = row
  end
  bench_gui = {
    title = "Stage results",
    extent = center_extent(600, 30, 20),
    controls = {
      { type = "multilist", rows = 17, cols = { 0, 85, 170, 255, 340, 425, 510 },
        header = { "Pos", "Driver", "Car", "Time", "Diff", "Total", "Class" }, list = rows },
      { txt = "Back" },
    },
  }
  setclass(bench_gui, gui)
  gui_stack:push(bench_gui)
)";

struct Fixture : bench::PluginFixture {
    Fixture() : PluginFixture(kResultsDialog) {
        if (!error.empty()) return;
        plugin->DrawFrontEnd();
        lua_getglobal(L, "_error_str");
        if (lua_tostring(L, -1) && *lua_tostring(L, -1)) error = lua_tostring(L, -1);
        lua_settop(L, 0);
    }
};

void MenuFrame(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) f.plugin->DrawFrontEnd();
}
BENCHMARK(MenuFrame)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void MenuFrameHeap(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // Frames and full collections first: the stack, the string table and the
    // collector's own buffers settle at their sizes (each of the first few
    // full collections adds a little of its own, then none).
    for (int k = 0; k < 10; ++k) {
        for (int i = 0; i < 100; ++i) f.plugin->DrawFrontEnd();
        f.heap_kb();
    }
    const double before = f.heap_kb();
    double half = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50000; ++i) f.plugin->DrawFrontEnd();
        half = f.heap_kb();
        for (int i = 0; i < 50000; ++i) f.plugin->DrawFrontEnd();
    }
    const double after = f.heap_kb();
    state.counters["heap_kb_before"] = before;
    state.counters["heap_kb_50k"] = half;
    state.counters["heap_kb_100k"] = after;
}
BENCHMARK(MenuFrameHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
