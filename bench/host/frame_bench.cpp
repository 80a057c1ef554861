// The cost the plug-in adds to every frame of a stage: the frame routine with
// three timed messages on screen and the tyre-wear overlay on, drawing into a
// game that does nothing with the calls.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "frame_hook.h"
#include "host_memory.h"
#include "http/server_address.h"
#include "plugin.h"
#include "process_state.h"
#include "recording_game.h"

extern "C" {
#include <lauxlib.h>
}

static void BM_FrameRoutine(benchmark::State& state) {
    using testhost::HostMemory;
    grn::http::set_server("127.0.0.1", 1);  // offline start, no name lookup
    HostMemory::write<std::uint32_t>(rbr::addr::kCarRecordBase, 0x1000000);
    HostMemory::write<std::uint32_t>(0x1000000 + rbr::addr::kCarRecordOffset, 0x1100000);
    testhost::RecordingGame game;
    game.record = false;
    GravelrunnerPlugin plugin(static_cast<IRBRGame*>(game.as_game()));
    auto& s = grn::process();
    s.currentPlugin = &plugin;
    s.game = static_cast<IRBRGame*>(game.as_game());
    plugin.DrawFrontEnd();
    s.overlayMode = 2;
    luaL_dostring(plugin.script().state(),
                  "for i = 1, 3 do addmultimsg('split ' .. i .. ': +0.42', 1e9, 30, 285 + 15 * i, 0, 1, 1, 1, 0.85) end");
    for (auto _ : state) benchmark::DoNotOptimize(grn_frame_hook());
    state.counters["messages"] = static_cast<double>(plugin.messages().size());
    s.currentPlugin = nullptr;
}
BENCHMARK(BM_FrameRoutine)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
