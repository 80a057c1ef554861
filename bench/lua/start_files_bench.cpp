// The file work of a start on a game folder of a player's size, as the game
// sees it: each row runs once as a worker stepped by menu frames (the host
// call the game makes 60 times a second), timing every frame, and once
// directly in one call, the same work with nothing around it. Printed as the
// table of docs/performance.md:
//   longest   the longest host call while the worker ran (goal: 16.7 ms)
//   frames    how many host calls the worker took
//   total     from the first host call to the worker's end
//   direct    the same work in one call
//   ratio     total / direct (goal: at most 1.1)
// Frames are drawn back to back: the figures are the plug-in's own cost, not
// the game's frame rate. A last column runs the worker again with a frame
// every 16.7 ms, as a 60 fps game calls it: each file job's result is then
// read up to a frame after the job ended.
//
// The folder (per stage 40 MB of track data, a 15 MB car model, 5 MB of
// common physics, packages of the same order) is generated below the
// program's folder and removed at the end; the expected digests are taken
// from it before anything is timed, so every check passes as on a player's
// machine. Built natively (native-bench) and for the Windows test build
// (win64-test, run under Wine: bench/wine).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_game.h"
#include "demo_packages.h"
#include "host_memory.h"
#include "platform/process.h"
#include "plugin_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Below the program's folder, as the other benchmarks' files; this program
// is also built for the Windows test build (bench/wine), without the
// benchmark library.
fs::path work_folder() { return fs::path(platform::executable_dir()) / "bench-work" / "start_files"; }

// Random bytes, never a gzip header: the digests read through zlib's gzip
// reader, which would take such a file for a compressed one.
bool write_noise(const fs::path& file, std::uint64_t bytes, std::uint64_t seed) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t done = 0; done < bytes; done += kMiB) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        reinterpret_cast<unsigned char*>(block.data())[0] = 'R';
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(kMiB, bytes - done)));
    }
    return static_cast<bool>(out);
}

// Run in the plug-in once the folder is there: unpacks the demo packages,
// so that the C++ side can grow their files.
const char kUnpack[] = R"(
  global:readsettings()
  global.settings.cars = global.settings.cars or {}
  global.settings.cars.download = "true"
  for _, p in ipairs({ "base", "tyres" }) do unzip("grndata\\" .. p .. ".zip", true, p) end
  unzip("grndata\\cars\\c_xsara.zip", true, "c_xsara")
  unzip("cars\\XSARA.zip", true, "XSARA")
  bench_stage_files = {}
  for id = stages.min, stages.max do
    if stages[id] then
      for _, f in ipairs(stages[id].files) do bench_stage_files[#bench_stage_files + 1] = f end
    end
  end
)";

// Once the files are grown: the packages packed again from them, and the
// expected digests taken from what is there now.
const char kDigests[] = R"(
  for _, p in ipairs({ "base", "tyres" }) do
    DeleteFile("grndata\\" .. p .. ".zip")
    if not zip_dir("grndata", p, "grndata\\" .. p .. ".zip") then error("cannot pack " .. p) end
  end
  DeleteFile("grndata\\cars\\c_xsara.zip")
  if not zip_dir("grndata\\cars", "c_xsara", "grndata\\cars\\c_xsara.zip") then error("cannot pack the car") end
  physics.base_hash = digest_of("grndata\\base\\", physics.base_files)
  physics.tyres_hash = digest_of("grndata\\tyres\\", physics.tyres_files)
  local all = {}
  for _, f in ipairs(physics.base_files) do all[f] = "grndata\\base\\" end
  for _, f in ipairs(physics.tyres_files) do all[f] = "grndata\\tyres\\" end
  hash_begin()
  for _, f in ipairs(physics.files) do hash_addfile(all[f] .. f) end
  physics.hash = hash_end()
  cars[0].hash = digest_of("grndata\\cars\\c_xsara\\", cars.files)
  carmodels[0].hash = hashfile("Cars\\XSARA\\xsara.sgc")
  for id = stages.min, stages.max do
    if stages[id] then stages[id].hash = stages:get_hash(id) end
  end

  local function start(stageid, damage)
    global:co_prestart(stageid, 0, damage, stages[stageid].tyre, 0, false, nil)
    if not stage_files_match(stageid, 0) then error("the stage files do not match") end
  end
  -- Each row: what is undone before it (untimed), then the work.
  bench_rows = {
    { name = "rally start", prepare = function() end, run = function() start(10, 0) end },
    { name = "hotlap start", prepare = function() end, run = function() start(11, 3) end },
    { name = "practice start with a car install",
      prepare = function() deltree("grndata\\cars\\c_xsara") end,
      run = function() start(12, 1) end },
    { name = "physics install",
      prepare = function() deltree("grndata\\base") deltree("grndata\\tyres") end,
      run = function() physics:co_install() end },
    { name = "stage digests of the catalogue", prepare = function() end,
      run = function()
        for id = stages.min, stages.max do
          if stages[id] and stages:get_hash(id) ~= stages[id].hash then error("stage " .. id .. " differs") end
        end
      end },
  }
  function bench_prepare(i) bench_rows[i].prepare() end
  function bench_direct(i) bench_rows[i].run() end
  function bench_worker(i)
    bench_done = false
    bench_co = createworker(function() bench_rows[i].run() bench_done = true end)
  end
  function bench_worker_alive() return coroutine.status(bench_co) ~= "dead" end
)";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool call(lua_State* L, const char* fn, int row, std::string* error) {
    lua_getglobal(L, fn);
    lua_pushnumber(L, row);
    if (lua_pcall(L, 1, 1, 0) == 0) {
        const bool result = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return result;
    }
    *error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return false;
}

bool global_true(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const bool result = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return result;
}

struct Figures {
    double longest = 0, total = 0, direct = 0, paced = 0;
    int frames = 0;
};

// The worker of `row` stepped by menu frames until it ends, a frame every
// `period_ms` (0: back to back); the longest frame and the frames counted
// into `f`, the total returned.
double run_worker(bench::PluginFixture& plugin, int row, double period_ms, Figures* f, std::string* error) {
    lua_State* L = plugin.L;
    const auto t0 = Clock::now();
    call(L, "bench_worker", row, error);
    double longest = ms_since(t0);
    int frames = 1;
    while (error->empty() && call(L, "bench_worker_alive", row, error)) {
        if (period_ms > 0) {
            const auto next = t0 + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double, std::milli>(period_ms * frames));
            std::this_thread::sleep_until(next);
        }
        const auto t = Clock::now();
        plugin.plugin->DrawFrontEnd();
        longest = std::max(longest, ms_since(t));
        ++frames;
    }
    const double total = ms_since(t0);
    if (!global_true(L, "bench_done")) *error = "the worker failed (grndata\\error.log)";
    if (f) {
        f->longest = longest;
        f->frames = frames;
    }
    return total;
}

}  // namespace

int main() {
    // A start writes the host's settings (damage, safe mode) at its fixed addresses.
    testhost::HostMemory::ensure();
    const fs::path work = work_folder();
    fs::remove_all(work);
    fs::create_directories(work);
    fs::current_path(work);
    std::string error;
    if (!demo::lay_out_game_folder(".", error) ||
        !bench::write_package(work / "grndata" / "cars" / "c_xsara.zip", "physics/cars/c_xsara.zip") ||
        !bench::write_package(work / "cars" / "XSARA.zip", "models/XSARA.zip")) {
        std::fprintf(stderr, "bench: no game folder: %s\n", error.c_str());
        return 1;
    }
    bench::PluginFixture plugin(kUnpack);
    if (!plugin.error.empty()) {
        std::fprintf(stderr, "bench: %s\n", plugin.error.c_str());
        return 1;
    }
    lua_State* L = plugin.L;

    std::uint64_t seed = 1;
    lua_getglobal(L, "bench_stage_files");
    for (int i = 1;; ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_isnil(L, -1)) break;
        write_noise(work / "Maps" / lua_tostring(L, -1), 40 * kMiB, seed++);
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    write_noise(work / "Cars" / "XSARA" / "xsara.sgc", 15 * kMiB, seed++);
    // 5 MB of common physics, most of it in physics.dat as in the game.
    write_noise(work / "grndata" / "base" / "physics.dat", 4 * kMiB, seed++);
    write_noise(work / "grndata" / "base" / "physics.lsp", kMiB / 2, seed++);
    write_noise(work / "grndata" / "tyres" / "michelin" / "tyres.lsp", kMiB / 4, seed++);
    write_noise(work / "grndata" / "tyres" / "pirelli" / "tyres.lsp", kMiB / 4, seed++);
    // A car package of the same order: its largest files are the setups' and
    // the surfaces' tables.
    for (const char* f : {"common.lsp", "gravel.lsp", "tarmac.lsp", "snow.lsp"})
        write_noise(work / "grndata" / "cars" / "c_xsara" / f, kMiB + kMiB / 4, seed++);

    if (luaL_dostring(L, kDigests) != 0) {
        std::fprintf(stderr, "bench: %s\n", lua_tostring(L, -1));
        return 1;
    }
    lua_getglobal(L, "bench_rows");
    const int rows = static_cast<int>(lua_objlen(L, -1));
    lua_pop(L, 1);

    constexpr int kRuns = 3;
    std::printf(
        "| what | longest host call | host calls | total | direct | total / direct | total at 60 fps | / "
        "direct |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (int row = 1; row <= rows; ++row) {
        std::vector<Figures> runs;
        for (int run = 0; run < kRuns; ++run) {
            Figures f;
            if (!call(L, "bench_prepare", row, &error)) {
                if (!error.empty()) break;
            }
            f.total = run_worker(plugin, row, 0, &f, &error);
            call(L, "bench_prepare", row, &error);
            f.paced = run_worker(plugin, row, 1000.0 / 60, nullptr, &error);
            call(L, "bench_prepare", row, &error);
            const auto t1 = Clock::now();
            call(L, "bench_direct", row, &error);
            f.direct = ms_since(t1);
            if (!error.empty()) break;
            runs.push_back(f);
        }
        lua_getglobal(L, "bench_rows");
        lua_rawgeti(L, -1, row);
        lua_getfield(L, -1, "name");
        const std::string name = lua_tostring(L, -1);
        lua_pop(L, 3);
        if (!error.empty()) {
            std::fprintf(stderr, "bench: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        // The median run by total time.
        std::sort(runs.begin(), runs.end(),
                  [](const Figures& a, const Figures& b) { return a.total < b.total; });
        const Figures& m = runs[runs.size() / 2];
        std::printf("| %s | %.1f ms | %d | %.0f ms | %.0f ms | %.2f | %.0f ms | %.2f |\n", name.c_str(),
                    m.longest, m.frames, m.total, m.direct, m.total / m.direct, m.paced, m.paced / m.direct);
        std::fflush(stdout);
    }
    plugin.plugin.reset();
    fs::current_path(work.parent_path());
    fs::remove_all(work);
    return 0;
}
