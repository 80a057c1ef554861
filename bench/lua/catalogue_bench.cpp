// What a player waits for before a stage, measured through the plug-in's own
// script functions on the demo game folder, side by side with the standard
// tools doing the same work in one run (docs/performance.md):
//   - one car installed into a slot (its package already unpacked): the
//     staging copy, the copy into the host's physics folder and the rebuild
//     of Physics.rbz, against `cp -r` and `zip -r -7`;
//   - the track digests of all 37 stages, against `cat … | md5sum`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "demo_game.h"
#include "demo_packages.h"
#include "plugin_fixture.h"
#include "side_by_side.h"

namespace fs = std::filesystem;

namespace {

const char kScript[] = R"(
  global:readsettings()
  unzip("grndata\\cars\\c_xsara.zip", true)
  unzip("cars\\XSARA.zip", true)
  function bench_install()
    if not cars:install(0, 5) then error("the install failed") end
  end
  function bench_track_digests()
    for id = stages.min, stages.max do
      if stages[id] and stages:get_hash(id) ~= stages[id].hash then error("stage " .. id .. " differs") end
    end
  end
  local names = {}
  for id = stages.min, stages.max do
    if stages[id] then
      for _, f in ipairs(stages[id].files) do names[#names + 1] = "Maps/" .. f end
    end
  end
  bench_track_files = table.concat(names, " ")
)";

void call(lua_State* L, const char* fn, benchmark::State& state) {
    lua_getglobal(L, fn);
    if (lua_pcall(L, 0, 0, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
}

// The demo game folder with the Xsara's package and model beside it, and the
// plug-in loaded in it; nullptr-free `error` when something is missing.
struct GameFolder {
    fs::path work;
    std::unique_ptr<bench::PluginFixture> plugin;
    std::string error;

    explicit GameFolder(const char* name) : work(bench::work_folder(name)) {
        fs::remove_all(work);
        fs::create_directories(work);
        fs::current_path(work);
        if (!demo::lay_out_game_folder(".", error)) return;
        if (!bench::write_package(work / "grndata" / "cars" / "c_xsara.zip", "physics/cars/c_xsara.zip") ||
            !bench::write_package(work / "cars" / "XSARA.zip", "models/XSARA.zip")) {
            error = "no demo package";
            return;
        }
        plugin = std::make_unique<bench::PluginFixture>(kScript);
        error = plugin->error;
    }
};

void CarInstallVsCpZip(benchmark::State& state) {
    GameFolder g("car_install");
    if (!g.error.empty()) {
        state.SkipWithError(g.error.c_str());
        return;
    }
    const std::string dir = g.work.string();
    bench::side_by_side(
        state, [&] { call(g.plugin->L, "bench_install", state); },
        [&] {
            bench::run_command("cd '" + dir + "' && rm -rf ref && mkdir -p ref/stage/s_i2003 ref/Physics && "
                               "cp -r grndata/cars/c_xsara/. ref/stage/s_i2003/ && cp -r ref/stage/. ref/Physics/ && "
                               "cd ref && zip -r -7 -q -D -X Physics.rbz Physics");
        });
    state.counters["archive_KiB"] = static_cast<double>(fs::file_size(g.work / "Physics.rbz")) / 1024;
}
BENCHMARK(CarInstallVsCpZip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void TrackDigestsVsMd5sum(benchmark::State& state) {
    GameFolder g("track_digests");
    if (!g.error.empty()) {
        state.SkipWithError(g.error.c_str());
        return;
    }
    lua_getglobal(g.plugin->L, "bench_track_files");
    const std::string files = lua_tostring(g.plugin->L, -1);
    lua_pop(g.plugin->L, 1);
    const std::string dir = g.work.string();
    bench::side_by_side(
        state, [&] { call(g.plugin->L, "bench_track_digests", state); },
        [&] { bench::run_command("cd '" + dir + "' && cat " + files + " | md5sum > /dev/null"); });
}
BENCHMARK(TrackDigestsVsMd5sum)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
