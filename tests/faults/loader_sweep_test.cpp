// The update loader's row of the file-fault sweep (the Windows flavours; the
// plug-in's rows are in sweep_test.cpp). One start of the loader finds the
// installed main plug-in declining, downloads a newer package from the
// scripted server, writes it to grndata\Gravelrunner.zip, unpacks the plug-in
// and its signature beside it, loads the new one and records its version.
// The loader is a library of its own with its own copy of the fault switch,
// armed through its test build's exports (stub/test_entry.cpp).
//
// The start runs once to count the loader's file calls, then once for every
// call k failed, and once for every k with the process ending there (this
// program started again for it, GRN_SWEEP_STOP_AT = k, in the run's game
// folder), after which the loader starts once more in the same folder with
// the service down, so that only what is on the disk can mend it. After each
// run: the plug-in and its signature are the old pair or the new pair, never
// one of each and never gone; the package and the record are each old or new;
// every plug-in the loader loaded was a pair whose signature verifies at that
// moment; and the player has either the new plug-in and no message, or no
// plug-in and the loader's message.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/process.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "scripted_server.h"
#include "test_signature.h"
#include "update_test_key.h"
#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

using grn::stub::Role;
using grn::stub::Version;

constexpr Version kFloor{0, 40, 1460};
constexpr Version kNewer{0, 40, 1461};
constexpr char kFailureMessage[] =
    "Unable to locate or open the Gravelrunner plugin. Server or connection may be down.";
constexpr char kNewName[] = "fake main plug-in";
constexpr char kStopAtVariable[] = "GRN_SWEEP_STOP_AT";

#if !defined(GRN_SWEEP_STOP_STEP)
#define GRN_SWEEP_STOP_STEP 1
#endif

std::string bin_file(const char* name) {
    std::ifstream in(platform::executable_dir() + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files the start changes, below grndata\, each absent or with its bytes.
const char* const kFiles[] = {"Gravelrunner.dll", "Gravelrunner.dll.sig", "Gravelrunner.zip",
                              "Gravelrunner.loaded"};
using Files = std::map<std::string, std::optional<std::string>>;

std::optional<std::string> bytes_of(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Files files_in(const fs::path& grndata) {
    Files files;
    for (const char* name : kFiles) files[name] = bytes_of(grndata / name);
    return files;
}

// The game folder is the current one.
Files current_files() { return files_in(fs::current_path() / "grndata"); }

// What the player had (the plug-in of the floor, which declines: the service
// has a newer one) and what the service has.
struct Release {
    std::string dll;
    Version version;
    Files files() const {
        const std::string zip = demo::build_zip(
            {{"Gravelrunner.dll", dll},
             {"Gravelrunner.dll.sig", testkey_check::signature_file(dll, Role::dll, version)}});
        return {{"Gravelrunner.dll", dll},
                {"Gravelrunner.dll.sig", testkey_check::signature_file(dll, Role::dll, version)},
                {"Gravelrunner.zip", zip},
                {"Gravelrunner.loaded",
                 grn::stub::version_text(version) + " " + std::string(grn::testkey::public_key_hex) + "\n"}};
    }
};

const Files& old_files() {
    static const Files files = Release{bin_file("fake_main_declining.dll"), kFloor}.files();
    return files;
}
const Files& new_files() {
    static const Files files = Release{bin_file("fake_main.dll"), kNewer}.files();
    return files;
}

std::string which(const Files& now, const std::string& name) {
    const std::optional<std::string>& bytes = now.at(name);
    if (!bytes) return "missing";
    if (bytes == old_files().at(name)) return "old";
    if (bytes == new_files().at(name)) return "new";
    return "other (" + std::to_string(bytes->size()) + " bytes)";
}

// The plug-in and its signature: the old pair or the new pair.
bool whole_pair(const Files& now) {
    const std::string dll = which(now, "Gravelrunner.dll");
    return (dll == "old" || dll == "new") && which(now, "Gravelrunner.dll.sig") == dll;
}

void check_files(const std::string& run, const Files& now, std::vector<std::string>& found) {
    if (!whole_pair(now))
        found.push_back(run + ": the plug-in is " + which(now, "Gravelrunner.dll") + ", its signature " +
                        which(now, "Gravelrunner.dll.sig"));
    for (const char* name : {"Gravelrunner.zip", "Gravelrunner.loaded"}) {
        const std::string state = which(now, name);
        if (state != "old" && state != "new") found.push_back(run + ": " + name + " is " + state);
    }
}

// Each load of the main plug-in, at the moment the loader makes it (its load
// hook): the file and the signature beside it must be one release's pair.
std::vector<std::string>* g_loadFaults = nullptr;
std::string g_run;
int g_loads = 0;

bool watch_load(const char* path, unsigned long) {
    ++g_loads;
    const fs::path dll(path);
    Files now = files_in(dll.parent_path());
    if (!whole_pair(now) && g_loadFaults)
        g_loadFaults->push_back(g_run + ": loaded a plug-in that is " + which(now, "Gravelrunner.dll") +
                                " with a signature that is " + which(now, "Gravelrunner.dll.sig"));
    return true;
}

// The game folder of one run, current while alive, with the old release
// installed as the loader installed it.
class GameFolder {
public:
    explicit GameFolder(const std::string& name) : previous_(fs::current_path()) {
        dir_ = fs::temp_directory_path() /
               ("grn-loader-sweep-" + std::to_string(platform::current_process_id()) + "-" + name);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_ / "grndata");
        fs::create_directories(dir_ / "Plugins");
        for (const auto& [file, bytes] : old_files())
            std::ofstream(dir_ / "grndata" / file, std::ios::binary) << *bytes;
        fs::current_path(dir_);
    }
    ~GameFolder() {
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(dir_, ec);
    }
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

private:
    fs::path previous_;
    fs::path dir_;
};

// The service with the newer release: the package, then its signature.
void serve_newer(scripted::Server& server) {
    const std::string zip = *new_files().at("Gravelrunner.zip");
    const std::string sig = testkey_check::signature_file(zip, Role::zip, kNewer);
    for (const std::string& body : {zip, sig})
        server.push(scripted::Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body));
}

int closed_port() {
    scripted::Server gone;
    return gone.port();
}

// One start of the loader from the current folder's Plugins, as the game
// loads it, its exchanges pointed at `port` of loopback.
class LoaderStart {
public:
    explicit LoaderStart(int port)
        : host_(rbr::addr::kSupportedBuildByte, platform::executable_dir() + "GRNstub-test.dll",
                (fs::current_path() / "Plugins").string()) {
        if (!host_.loaded()) return;
        auto set_server = symbol<void (*)(const char*, int)>("grn_stub_set_server");
        auto set_hook = symbol<void (*)(bool (*)(const char*, unsigned long))>("grn_stub_set_load_hook");
        if (!set_server || !set_hook) return;
        set_server("127.0.0.1", port);
        set_hook(&watch_load);
        arm_ = symbol<void (*)(int, unsigned long)>("grn_stub_arm_file_faults");
        calls_ = symbol<unsigned long (*)()>("grn_stub_file_calls");
        fired_ = symbol<const char* (*)()>("grn_stub_fired_file_call");
    }

    bool ready() const { return host_.loaded() && arm_ && calls_ && fired_; }
    std::string error() const {
        return host_.loaded() ? "the loader lacks its test exports" : host_.load_error();
    }

    // k = 0: every call is only counted.
    void arm(bool stop, unsigned long k) { arm_(stop ? 1 : 0, k); }
    unsigned long calls() const { return calls_(); }
    std::string fired() const { return fired_(); }

    // RBR_CreatePlugin, judged: the new plug-in and no message, or none and
    // the loader's message.
    void create(const std::string& run, std::vector<std::string>& found) {
        platform::testing::MessageBoxWatcher boxes;
        void* object = host_.create();
        const std::vector<std::string> told = boxes.texts();

        const Files now = current_files();
        if (object) {
            if (host_.name() != kNewName) found.push_back(run + ": returned \"" + host_.name() + "\"");
            if (which(now, "Gravelrunner.dll") != "new")
                found.push_back(run + ": a plug-in returned, the installed one " +
                                which(now, "Gravelrunner.dll"));
            if (!told.empty())
                found.push_back(run + ": a plug-in returned and the player told " + told.front());
        } else if (told != std::vector<std::string>{kFailureMessage}) {
            found.push_back(run + ": no plug-in, and the player was told " +
                            (told.empty() ? std::string("nothing") : ::testing::PrintToString(told)));
        }
        check_files(run, now, found);
    }

private:
    template <typename F>
    F symbol(const char* name) {
        return reinterpret_cast<F>(host_.module().symbol(name));
    }

    testhost::PluginHost host_;
    void (*arm_)(int, unsigned long) = nullptr;
    unsigned long (*calls_)() = nullptr;
    const char* (*fired_)() = nullptr;
};

// The child of a stopped run: the start in the current folder, ending at
// call k (the switch's exit code); 0 when it ran out of calls first.
[[noreturn]] void stopped_run(unsigned long k) {
    scripted::Server server;
    serve_newer(server);
    LoaderStart start(server.port());
    if (!start.ready()) std::_Exit(2);
    start.arm(true, k);
    std::vector<std::string> unused;
    start.create({}, unused);
    std::_Exit(0);
}

// The runs of one worker: those of every call k whose place in its kind's
// list is `index` modulo `workers`. The number of runs; what they found in
// `found`.
unsigned long sweep(unsigned long calls, unsigned index, unsigned workers, std::vector<std::string>& found) {
    unsigned long runs = 0;
    for (const bool stop : {false, true}) {
        unsigned long place = 0;
        for (unsigned long k = 1; k <= calls; k += stop ? GRN_SWEEP_STOP_STEP : 1) {
            if (place++ % workers != index) continue;
            ++runs;
            const std::string run = std::string(stop ? "stop" : "fail") + " at call " + std::to_string(k);
            GameFolder folder("run");
            if (!stop) {
                scripted::Server server;
                serve_newer(server);
                LoaderStart start(server.port());
                if (!start.ready()) {
                    found.push_back(run + ": " + start.error());
                    continue;
                }
                start.arm(false, k);
                g_run = run;
                const std::size_t before = found.size();
                start.create(run, found);
                // Asked once the start is over: the call may come on another thread.
                const std::string call = start.fired();
                if (call.empty()) found.push_back(run + ": the start made fewer calls than counted");
                for (std::size_t i = before; i < found.size(); ++i)
                    found[i].insert(run.size(), " (" + call + ")");
                continue;
            }
            const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::fflush(nullptr);
            const int code = platform::testing::run_this_program(
                std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(),
                kStopAtVariable, std::to_string(k), 120'000);
            if (code != platform::fs::faults::kStoppedExitCode) {
                found.push_back(run + ": the child did not stop there (exit code " + std::to_string(code) +
                                ")");
                continue;
            }
            // The game's next start, the service down: what the stopped one
            // left must be mended from the disk or left as it was.
            g_run = run + ", then a start without the service";
            LoaderStart again(closed_port());
            if (!again.ready()) {
                found.push_back(g_run + ": " + again.error());
                continue;
            }
            again.create(g_run, found);
        }
    }
    return runs;
}

// A worker: this program again, its runs chosen by GRN_LOADER_SWEEP_WORKER
// ("index workers calls"), its findings written to kReport in the folder it
// starts in. Each run takes seconds under Wine, most of them waiting for
// windows to go (two seconds each without a window manager), so the workers
// run side by side; each is a process of its own, as each answers the
// message boxes of its own process only.
constexpr char kWorkerVariable[] = "GRN_LOADER_SWEEP_WORKER";
constexpr char kReport[] = "loader-sweep-report.txt";

[[noreturn]] void worker(const char* spec) {
    unsigned index = 0, workers = 1;
    unsigned long calls = 0;
    if (std::sscanf(spec, "%u %u %lu", &index, &workers, &calls) != 3 || workers == 0) std::_Exit(3);
    const fs::path report = fs::current_path() / kReport;
    std::vector<std::string> found;
    g_loadFaults = &found;
    const unsigned long runs = sweep(calls, index, workers, found);
    {
        std::ofstream out(report, std::ios::binary);
        out << runs << "\n";
        for (const std::string& f : found) out << f << "\n";
    }
    std::_Exit(0);
}

#if !defined(GRN_SWEEP_LOADER_WORKERS)
#define GRN_SWEEP_LOADER_WORKERS 4
#endif

// How many processes share the runs: the environment's
// GRN_SWEEP_LOADER_WORKERS, else the build's; 1 runs them all in this one.
unsigned worker_count() {
    const char* asked = std::getenv("GRN_SWEEP_LOADER_WORKERS");
    const unsigned long n = asked && *asked ? std::strtoul(asked, nullptr, 10) : GRN_SWEEP_LOADER_WORKERS;
    return static_cast<unsigned>(std::max(1UL, std::min(n, 64UL)));
}

// Starts the workers, each in a folder of its own, and gathers what they
// found (a worker that gave no report is a finding too); the number of runs.
unsigned long sweep_by_workers(unsigned long calls, unsigned workers, std::vector<std::string>& found) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) {
        found.push_back("this program's path is unknown");
        return 0;
    }
    struct Worker {
        fs::path folder;
        PROCESS_INFORMATION process{};
    };
    std::vector<Worker> started(workers);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
    std::fflush(nullptr);
    for (unsigned i = 0; i < workers; ++i) {
        Worker& w = started[i];
        w.folder = fs::temp_directory_path() /
                   ("grn-loader-sweep-" + std::to_string(platform::current_process_id()) + "-worker-" +
                    std::to_string(i));
        std::error_code ec;
        fs::remove_all(w.folder, ec);
        fs::create_directories(w.folder);
        const std::string spec =
            std::to_string(i) + " " + std::to_string(workers) + " " + std::to_string(calls);
        std::string line = "\"" + std::string(exe) + "\" " + filter;
        std::vector<char> command(line.begin(), line.end());
        command.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof si;
        if (nul != INVALID_HANDLE_VALUE) {
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = si.hStdOutput = si.hStdError = nul;
        }
        // The worker inherits the environment as it is at CreateProcess.
        SetEnvironmentVariableA(kWorkerVariable, spec.c_str());
        if (!CreateProcessA(exe, command.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE, 0, nullptr,
                            w.folder.string().c_str(), &si, &w.process))
            found.push_back("worker " + std::to_string(i) + " could not be started");
        SetEnvironmentVariableA(kWorkerVariable, nullptr);
    }
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    unsigned long runs = 0;
    for (unsigned i = 0; i < workers; ++i) {
        Worker& w = started[i];
        if (!w.process.hProcess) continue;
        DWORD code = 0;
        if (WaitForSingleObject(w.process.hProcess, 1'500'000) != WAIT_OBJECT_0) {
            TerminateProcess(w.process.hProcess, 99);
            WaitForSingleObject(w.process.hProcess, 10'000);
        }
        GetExitCodeProcess(w.process.hProcess, &code);
        CloseHandle(w.process.hProcess);
        CloseHandle(w.process.hThread);
        std::ifstream in(w.folder / kReport);
        unsigned long theirs = 0;
        if (code != 0 || !(in >> theirs)) {
            found.push_back("worker " + std::to_string(i) + " ended without its report (exit code " +
                            std::to_string(code) + ")");
        } else {
            runs += theirs;
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line))
                if (!line.empty()) found.push_back(line);
        }
        in.close();
        std::error_code ec;
        fs::remove_all(w.folder, ec);
    }
    return runs;
}

TEST(LoaderSweep, AnUpdateWithAnyFileCallFailedOrLastLeavesTheOldPairOrTheNewAndSaysWhichToThePlayer) {
    if (const char* at = std::getenv(kStopAtVariable); at && *at) stopped_run(std::strtoul(at, nullptr, 10));
    if (const char* spec = std::getenv(kWorkerVariable); spec && *spec) worker(spec);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_FALSE(old_files().at("Gravelrunner.dll")->empty());
    ASSERT_FALSE(new_files().at("Gravelrunner.dll")->empty());
    std::vector<std::string> found;
    g_loadFaults = &found;
    struct Unhook {
        ~Unhook() { g_loadFaults = nullptr; }
    } unhook;

    unsigned long calls = 0;
    {
        g_run = "without faults";
        GameFolder folder("count");
        scripted::Server server;
        serve_newer(server);
        LoaderStart start(server.port());
        ASSERT_TRUE(start.ready()) << start.error();
        start.arm(false, 0);
        g_loads = 0;
        start.create(g_run, found);
        // The hook saw both loads: the declining old plug-in's and the new one's.
        EXPECT_EQ(g_loads, 2);
        calls = start.calls();
        ASSERT_TRUE(found.empty()) << found.front();
        const Files now = current_files();
        for (const char* name : kFiles) ASSERT_EQ(which(now, name), "new") << name;
    }
    ASSERT_GT(calls, 0u);

    const unsigned workers = worker_count();
    const unsigned long runs =
        workers > 1 ? sweep_by_workers(calls, workers, found) : sweep(calls, 0, 1, found);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::string list;
    for (const std::string& f : found) list += "  " + f + "\n";
    std::printf("[ sweep ] loader update: %lu file calls, %lu runs, %zu faults, %.1f s\n", calls, runs,
                found.size(), seconds);
    EXPECT_TRUE(found.empty()) << found.size() << " faults:\n" << list;
}

}  // namespace
