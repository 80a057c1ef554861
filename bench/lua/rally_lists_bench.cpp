// The rally dialogs' big lists: a rally list of 1,000 records and standings
// of 5,000 rows, each read from reply lines (parselua / parsepipe) and
// formatted once; then one menu frame with each shown beside the same dialog
// holding 20 rows. A frame draws only the visible rows, so its cost must not
// depend on the list's length (`rows_5000_over_20` near 1).
#include <benchmark/benchmark.h>

#include <chrono>

#include "plugin_fixture.h"

namespace {

// The Lua side of the fixtures. Loading it builds the reply lines once; the functions are globals
// so that call() can find them by name, and the first two parse their lines again on every call.
// Record 7 reads Organiser 7, damage_id 3, 5 stages, 2 legs; row 2500, the one whose second field
// is 1, reads 2500|1|Driver 2500|4|85.000|170.000|280.000|.
const char kLists[] = R"(
  global.islogin, global.sess = true, "sid=bench"
  bench_rally_lines, bench_result_lines = {}, {}
  for i = 1, 1000 do
    bench_rally_lines[i] = string.format('{rally_id=%d,rally_name="Rally %d",u_n="Organiser %d",description="A rally",'
      .. 'damage_id=%d,num_stages=%d,password="",leg_no=1,num_legs=%d,open_time="2026-01-01 00:00:00",'
      .. 'close_time="2026-12-31 20:00:00",start_st=1,end_st=4,prevcar="",prevtyre="",setup="null",wear="",'
      .. 'stage_comment=0}', i, i, i % 50, i % 4, 3 + i % 5, 1 + i % 2)
  end
  for i = 1, 5000 do
    bench_result_lines[i] = string.format("%d|%s|Driver %d|%d|%.3f|%.3f|%.3f|", i, i == 2500 and "1" or "0", i,
      i % 8, 60 + i / 100, 120 + i / 50, 180 + i / 25)
  end
  function bench_rally_list()
    global.rallies = parselua(bench_rally_lines)
    global:format_rally_list(rally_gui.list)
  end
  function bench_standings()
    global.format_stage_results(parsepipe(bench_result_lines), resultafterstage_gui.list)
  end
  -- The standings dialog current with `n` rows shown.
  function bench_show_standings(n)
    local rows = {}
    for i = 1, n do rows[i] = parsepipe({ bench_result_lines[i] })[1] end
    gui_stack.curr = resultafterstage_gui
    global.format_stage_results(rows, resultafterstage_gui.list)
  end
)";

// Runs a global Lua function for its effects and asks for no results. On a Lua error the benchmark
// is marked as skipped and false comes back, so the caller must leave its loop or return.
bool call(lua_State* L, const char* fn, int arg, benchmark::State& state) {
    lua_getglobal(L, fn);
    int nargs = 0;
    // A negative arg means no argument at all; 0 would still be passed.
    if (arg >= 0) {
        lua_pushinteger(L, arg);
        nargs = 1;
    }
    if (lua_pcall(L, nargs, 0, 0) != 0) {
        // The message goes out before the pop: the pointer is good only while the string is on the
        // Lua stack.
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void ReadAndFormat(benchmark::State& state, const char* fn) {
    bench::PluginFixture f(kLists);
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // SkipWithError does not end a range-for loop by itself, hence the break.
    for (auto _ : state)
        if (!call(f.L, fn, -1, state)) break;
}

void RallyList1000(benchmark::State& state) { ReadAndFormat(state, "bench_rally_list"); }
BENCHMARK(RallyList1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Standings5000(benchmark::State& state) { ReadAndFormat(state, "bench_standings"); }
BENCHMARK(Standings5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One menu frame of the standings with 5,000 rows and with 20, alternately.
void StandingsFrame(benchmark::State& state) {
    // Two fixtures, so that both dialogs stay current through the whole loop. Both hold all 5,000
    // lines; only the number of rows shown differs.
    bench::PluginFixture big(kLists), small(kLists);
    if (!big.error.empty() || !small.error.empty()) {
        state.SkipWithError((big.error + small.error).c_str());
        return;
    }
    // Rows are parsed and formatted here, before the loop, so the timings cover drawing alone.
    if (!call(big.L, "bench_show_standings", 5000, state) || !call(small.L, "bench_show_standings", 20, state)) return;
    using clock = std::chrono::steady_clock;
    double big_s = 0, small_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        big.plugin->DrawFrontEnd();
        const auto t1 = clock::now();
        small.plugin->DrawFrontEnd();
        const auto t2 = clock::now();
        big_s += std::chrono::duration<double>(t1 - t0).count();
        small_s += std::chrono::duration<double>(t2 - t1).count();
        // The reported time is that of the pair, big plus small; the counters split it.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rows_5000_us"] = 1e6 * big_s / n;
    state.counters["rows_20_us"] = 1e6 * small_s / n;
    // A ratio of sums, so the iteration count cancels out: 0.006 s over 0.005 s gives 1.2.
    state.counters["rows_5000_over_20"] = big_s / small_s;
}
BENCHMARK(StandingsFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
