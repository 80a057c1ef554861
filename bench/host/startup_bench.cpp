// The plug-in's start-up, which the game waits for while it loads its
// plug-ins: the plug-in object made as RBR_CreatePlugin makes it, to a ready
// plug-in, in the demo game folder with 200 setups in savedgames\ and a
// player's settings file. Offline (nothing listens at the service's port, so
// the version check is refused at once) and online against the reference
// service on loopback (the version file and the four catalogues).
// Each repetition is one start; the counters give the median and the worst.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_game.h"
#include "host_memory.h"
#include "http/server_address.h"
#include "options.h"
#include "platform/process.h"
#include "plugin.h"
#include "process_state.h"
#include "recording_game.h"
#include "service.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStarts = 50;

const char kSettings[] =
    "[login]\nauto=false\nname=demo\n"
    "[cars]\nslot=5\ndownload=true\n"
    "[drive]\nauto=false\ngasket=true\n"
    "[general]\nlanguage=0\n";

// The demo game folder, once, with 200 setups beside the demo's own.
fs::path game_folder() {
    const fs::path dir = fs::path(platform::executable_dir()) / "bench-work" / "startup";
    if (!fs::exists(dir / "gravelrunner.ini")) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string error;
        if (!demo::lay_out_game_folder(dir.string(), error)) return {};
        fs::path sample;
        for (const auto& e : fs::directory_iterator(dir / "savedgames"))
            if (e.path().extension() == ".lsp" && fs::file_size(e.path()) > 1000) sample = e.path();
        for (int i = 0; i < 200; ++i)
            fs::copy_file(sample, dir / "savedgames" / ("player_setup_" + std::to_string(i) + ".lsp"),
                          fs::copy_options::overwrite_existing);
        std::ofstream(dir / "gravelrunner.ini", std::ios::binary) << kSettings;
    }
    return dir;
}

struct Times {
    std::vector<double> ms;
    void report(benchmark::State& state) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["worst_ms"] = ms.back();
        state.counters["best_ms"] = ms.front();
    }
};

template <typename Before>
void starts(benchmark::State& state, Before before, bool expect_online) {
    const fs::path dir = game_folder();
    if (dir.empty()) return state.SkipWithError("no game folder");
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    testhost::HostMemory::ensure();
    testhost::RecordingGame game;
    game.record = false;
    Times times;
    for (auto _ : state) {
        before();
        const auto t0 = std::chrono::steady_clock::now();
        auto plugin = std::make_unique<GravelrunnerPlugin>(static_cast<IRBRGame*>(game.as_game()));
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.SetIterationTime(ms / 1000);
        times.ms.push_back(ms);
        if (!plugin->IsReady() || plugin->online() != expect_online) state.SkipWithError("not the start expected");
    }
    fs::current_path(previous);
    times.report(state);
}

void StartOffline(benchmark::State& state) {
    grn::http::set_server("127.0.0.1", 1);  // refused at once
    starts(state, [] {}, false);
}
BENCHMARK(StartOffline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStarts);

void StartOnline(benchmark::State& state) {
    refservice::Service service;
    std::string error;
    if (!service.start(refservice::Options{}, error)) return state.SkipWithError(error.c_str());
    grn::http::set_server("127.0.0.1", service.port());
    starts(state, [] {}, true);
    service.stop();
}
BENCHMARK(StartOnline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStarts);

}  // namespace

BENCHMARK_MAIN();
