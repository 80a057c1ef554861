// The chaos driver: the plug-in loaded through the test host, as the game
// loads it, and fed long seeded random sequences of host events while a
// scripted service answers each request with a good or a bad reply and the
// game folder changes under it. After every event it checks that the host
// call came back in time, that the script stack is balanced, that the results
// text is well formed and that the files the plug-in wrote read back; a crash
// or a sanitizer report ends the run with the seed and the last events.
// Every script error that reaches _ALERT is recorded with its traceback.
// docs/chaos.md describes the run and how to replay a finding.
//
// This file is the run: the options, the folder and the service set up, the
// loop of steps. The driver's parts are named in driver.h.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "demo_game.h"
#include "driver.h"
#include "platform/process.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "replies.h"
#include "scripted_server.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer hands freed memory back in batches: its quarantine of
// recently freed blocks (256 MB by default) is recycled a tenth at a time,
// and free pages go back to the system every few seconds; whichever thread
// crosses the line pays for the batch. On this virtual machine the unmapping
// costs TLB shootdowns of 100 to 400 ms, charged to whatever host call ran
// (docs/chaos.md, "Time"). Smaller batches and no periodic release leave the
// time with the plug-in's own work; use-after-free is still caught within the
// last 32 MB freed. ASAN_OPTIONS set by hand still win.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=32:allocator_release_to_os_interval_ms=-1";
}
#endif

namespace {

using chaos::Clock;
using chaos::Driver;
using chaos::Options;
namespace fs = std::filesystem;

#if defined(GRN_CHAOS_PLUGIN_FILE)
// Windows: the plug-in's twin with the test queries, beside the program.
std::string plugin_path() { return platform::executable_dir() + GRN_CHAOS_PLUGIN_FILE; }
#else
std::string plugin_path() { return testhost::PluginHost::default_plugin_path(); }
#endif

constexpr char kUsage[] =
    "usage: grn_chaos [--seed N] [--steps N | --seconds N] [--dir DIR] [--limit-ms N] [--time-factor X]\n"
    "                 [--strict-time | --time-reported [--hang-ms N]] [--memory-every N] [--memory-csv FILE]\n"
    "                 [--quiet]\n"
    "  Drives the plug-in with random host events against a scripted service\n"
    "  that answers with good and bad replies, changing the game folder between\n"
    "  events. Prints the seed; the same seed replays the same events.\n";

Driver* g_driver = nullptr;

#if defined(__SANITIZE_ADDRESS__)
void on_sanitizer_death() {
    if (g_driver) g_driver->print_last_events();
}
#endif

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--time-reported") {
            o.timeReported = true;
            continue;
        }
        if (a == "--quiet" || a == "--strict-time") {
            (a == "--quiet" ? o.quiet : o.strictTime) = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--seed") {
            o.seed = std::stoull(v);
            o.seedGiven = true;
        } else if (a == "--steps") {
            o.steps = std::stol(v);
        } else if (a == "--seconds") {
            o.seconds = std::stod(v);
        } else if (a == "--dir") {
            o.dir = v;
        } else if (a == "--limit-ms") {
            o.limitMs = std::stod(v);
        } else if (a == "--time-factor") {
            o.timeFactor = std::stod(v);
            o.timeFactorGiven = true;
            if (!(o.timeFactor > 0)) return false;
        } else if (a == "--memory-every") {
            o.memoryEvery = std::stol(v);
            if (o.memoryEvery <= 0) return false;
        } else if (a == "--hang-ms") {
            o.hangMs = std::stod(v);
            if (!(o.hangMs > 0)) return false;
        } else if (a == "--memory-csv") {
            o.memoryCsv = v;
        } else {
            return false;
        }
    }
    return true;
}

// Runs at once (a campaign beside a replay, two seeds side by side) each keep
// a loopback address of their own, also while their service is stopped (the
// "service stopped" event): a lock on a file per address, held until the run
// ends (the system lets go of it when the process ends, however). Without it
// a run started meanwhile takes the address that looks free, and the first
// run's plug-in then talks to the other run's service: its times are stored
// there, and the first run's check finds them lost. The Windows runs are one
// at a time (the emulated machine runs one driver), so only the native build
// claims.
class AddressClaim {
public:
    ~AddressClaim() { release(); }
    bool claim(int n) {
#if defined(_WIN32)
        (void)n;
        return true;
#else
        release();
        const fs::path path = fs::temp_directory_path() / ("grn_chaos-127.0.0." + std::to_string(n) + ".lock");
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        release();
        return false;
#endif
    }
    void release() {
#if !defined(_WIN32)
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
#endif
    }

private:
    int fd_ = -1;
};

// The plug-in connects to port 80 of the host its redirect file names: the
// first loopback address from 127.0.0.100 that no other run holds.
bool listen_on_port_80(std::unique_ptr<scripted::Server>& server, std::string& address, AddressClaim& claim) {
    for (int n = 100; n < 200; ++n) {
        if (!claim.claim(n)) continue;
        address = "127.0.0." + std::to_string(n);
        server = std::make_unique<scripted::Server>(address.c_str(), 80);
        if (server->ok()) return true;
        claim.release();
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        if (!parse(argc, argv, o)) throw std::invalid_argument("bad option");
    } catch (const std::exception&) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!o.seedGiven) o.seed = std::random_device{}();
    if (o.steps <= 0 && o.seconds <= 0) o.steps = 10'000;
    std::printf("chaos: seed %llu (replay with --seed %llu)\n", (unsigned long long)o.seed,
                (unsigned long long)o.seed);
    std::fflush(stdout);

    // A folder of this run's own: a replay of a seed beside a campaign of the
    // same seed must not share (and wipe) its game folder.
    const fs::path work = o.dir.empty() ? fs::temp_directory_path() / ("grn-chaos-" + std::to_string(o.seed) + "-" +
                                                                         std::to_string(platform::current_process_id()))
                                        : fs::path(o.dir);
    std::error_code ec;
    fs::remove_all(work, ec);
    const fs::path game = fs::absolute(work) / "game";
    std::string error;
    if (!demo::lay_out_game_folder(game.string(), error)) {
        std::fprintf(stderr, "chaos: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<scripted::Server> server;
    std::string address;
    AddressClaim claim;
    if (!listen_on_port_80(server, address, claim) || !demo::write_redirect(game.string(), address, error)) {
        std::fprintf(stderr, "chaos: port 80 of a loopback address is needed (run as root) %s\n",
                     error.c_str());
        return 1;
    }
    chaos::ReplyForms replies(o.seed);
    server->set_responder([&](const std::string& request) { return replies.answer(request); });
    fs::current_path(game);

    platform::testing::MessageBoxWatcher boxes;
    platform::testing::GameWindow window;
    int status = 0;
    {
        testhost::PluginHost host(rbr::addr::kSupportedBuildByte, plugin_path());
        if (!host.loaded()) {
            std::fprintf(stderr, "chaos: cannot load the plug-in: %s\n", host.load_error().c_str());
            return 1;
        }
        host.game.record = true;
        Driver driver(o, host, window, server, address, replies, game);
        if (!driver.ready()) {
            std::fprintf(stderr, "chaos: the plug-in exports no test queries (a test flavour's build is needed)\n");
            return 1;
        }
        g_driver = &driver;
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(&on_sanitizer_death);
#endif
        driver.watch_for_hangs();
        driver.restart();
        const auto t0 = Clock::now();
        long n = 0;
        auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
        while ((o.steps > 0 && n < o.steps) || (o.seconds > 0 && elapsed() < o.seconds)) {
            if (n % o.memoryEvery == 0) driver.sample_memory(n, elapsed());
            if (!driver.step(n)) driver.print_last_events();
            ++n;
        }
        driver.sample_memory(n, elapsed());
        driver.report(elapsed(), n);
        status = driver.failed() ? 1 : 0;
        g_driver = nullptr;
    }
    server.reset();
    fs::current_path(work, ec);
    fs::remove_all(game, ec);
    return status;
}
