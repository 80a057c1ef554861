// The file-fault sweep. Each operation that changes the player's files runs
// once to count its file calls, then once for every call k with the k-th
// call failed, and once for every k with the process ending at the k-th call
// (a forked child; the plug-in starts anew afterwards, which runs its
// restore and finishes a change it stopped in). After each run (a stopped
// one: after that new start) every host file the operation touches must hold
// its old bytes or its new bytes, never a mix and never gone; an operation
// that reported success must have made all of its new bytes; and where the
// host's files are backed up, a new start with the restore on gives the host
// back what it had before the first change (the backed-up rows' starts keep
// the restore off, so that the start's own recovery is what is checked
// first: the last check turns the restore on).
// Windows has no fork: there the harness starts itself again as the child,
// for its row, with the call to stop at in GRN_SWEEP_STOP_AT; the child
// starts the plug-in in the run's folder, runs the operation and ends there.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo_game.h"
#include "host_memory.h"
#include "http/server_address.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/test_files.h"
#include "platform/testing.h"
#include "plugin.h"
#include "process_state.h"
#include "recording_game.h"

extern "C" {
#include <lauxlib.h>
}

namespace fs = std::filesystem;
namespace faults = platform::fs::faults;

#if !defined(_WIN32)
// minizip keeps the header it allocated when writing it fails (its own
// leak, in a path only a failed write reaches).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:zipOpenNewFileInZip4_64\n";
}
#endif

namespace {

// Helpers every operation's Lua shares: packages served from the demo
// service without the network, and what the player was told.
constexpr char kHelpers[] = R"lua(
function serve_demo_packages()
  dl2file = function(url, path)
    local body = sweep.demo_package(string.sub(url, #"plugin/data/" + 1))
    if not body then return false end
    mkpath(path)
    local f = io.open(path, "wb")
    if not f then return false end
    local written = f:write(body)
    f:close()
    return written ~= nil
  end
end
-- The cheaper game folder of the backed-up rows (each run copies it, and
-- the install backs up and packs it): what their operations do not read
-- goes, the host's archive is a small one, and the host's own physics folder
-- holds a file of the player's, for the backup to keep.
function sweep_trim_game()
  deltree("Maps")
  deltree("savedgames")
  mkpath("Physics\\own.lsp")
  local f = assert(io.open("Physics\\own.lsp", "wb"))
  f:write("the player's own")
  f:close()
  os.remove("Physics.rbz")
  assert(zip_dir(".", "Physics", "Physics.rbz"))
end
-- The same for the common physics the install packs: the car install checks
-- only the car's files, so the 2.5 MB base file can be a short one.
function sweep_small_physics()
  local f = assert(io.open("grndata\\Physics\\physics.dat", "wb"))
  f:write("physics")
  f:close()
  deltree("grndata\\base")
  os.remove("grndata\\base.zip")
end
-- A session of the player "demo", and the upload of a finished stage as the
-- outbox keeps it, the same bytes at every start.
function sweep_session()
  global.islogin, global.player, global.sess = true, "demo", "sess=1"
  os.time = function() return 1767225600 end
end
function kept_params(stage)
  return { rally_id = 1, stage_no = stage, _time1 = 100, _time2 = 200, _car_id = 3, _tyre_id = 0,
    time3 = 273.4, wear = "0,0,0,0", setup = "default" }
end
told = {}
local real_alert, real_tell = _ALERT, tell_player
_ALERT = function(text, ...) told[#told + 1] = tostring(text) return real_alert(text, ...) end
tell_player = function(text, ...) told[#told + 1] = tostring(text) return real_tell(text, ...) end
)lua";

int demo_package(lua_State* L) {
    const demo::Package* p = demo::find_package(luaL_checkstring(L, 1));
    if (p)
        lua_pushlstring(L, p->bytes.data(), p->bytes.size());
    else
        lua_pushnil(L);
    return 1;
}

int demo_game(lua_State* L) {
    std::string error;
    if (!demo::lay_out_game_folder(".", error)) return luaL_error(L, "demo game: %s", error.c_str());
    return 0;
}

// One start of the plug-in in the current folder: its start-up (the restore
// among it) runs in the constructor.
class Start {
public:
    Start() {
        testhost::HostMemory::ensure();
        auto& state = grn::process();
        state.menuActive = false;
        state.inStage = false;
        grn::http::set_server("127.0.0.1", 1);
        plugin_ = std::make_unique<GravelrunnerPlugin>(static_cast<IRBRGame*>(game_.as_game()),
                                                       grn::embedded_chunk());
        L_ = plugin_->script().state();
        lua_newtable(L_);
        lua_pushcfunction(L_, demo_package);
        lua_setfield(L_, -2, "demo_package");
        lua_pushcfunction(L_, demo_game);
        lua_setfield(L_, -2, "demo_game");
        lua_setglobal(L_, "sweep");
        run(kHelpers);
    }

    // Runs a chunk; its first result as a flag. A chunk that raises is a
    // failure of the harness, not of the operation (which is run protected).
    bool run(const std::string& chunk) {
        const int top = lua_gettop(L_);
        if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=sweep") != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
            ADD_FAILURE() << "Lua: " << (lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?");
            lua_settop(L_, top);
            return false;
        }
        const bool result = lua_toboolean(L_, -1) != 0;
        lua_settop(L_, top);
        return result;
    }

    // The messages the player was shown since the start, one per line.
    std::string told() {
        lua_getglobal(L_, "told");
        std::string out;
        const int n = lua_istable(L_, -1) ? static_cast<int>(lua_objlen(L_, -1)) : 0;
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L_, -1, i);
            if (lua_isstring(L_, -1)) out += std::string(lua_tostring(L_, -1)) + "\n";
            lua_pop(L_, 1);
        }
        lua_pop(L_, 1);
        return out;
    }

private:
    testhost::RecordingGame game_;
    std::unique_ptr<GravelrunnerPlugin> plugin_;
    lua_State* L_ = nullptr;
};

void remove_tree(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// A fresh working folder with "grndata", current while alive.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& name) : previous_(fs::current_path()) {
        dir_ = fs::temp_directory_path() /
               ("grn-sweep-" + std::to_string(platform::current_process_id()) + "-" + name);
        remove_tree(dir_);
        fs::create_directories(dir_ / "grndata");
        fs::current_path(dir_);
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::current_path(previous_, ec);
        remove_tree(dir_);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

private:
    fs::path previous_;
    fs::path dir_;
};

// A file's bytes in one read: the sweep takes thousands of snapshots of a
// 3 MB archive, and a byte-wise stream under the sanitizers takes a third of
// a second for each.
std::string whole_file(const fs::path& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.string().c_str(), "rb")) {
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// An archive's bytes with every entry's time taken out: the install packs
// files it has just copied, whose times are the run's, and the originals are
// laid out anew, so two whole archives of the same files differ there and
// nowhere else. Bytes that are no whole archive stay as they are.
std::string without_entry_times(std::string bytes) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 22) return bytes;
    const std::size_t end = bytes.size() - 22;
    if (bytes.compare(end, 4, "PK\x05\x06") != 0) return bytes;
    const std::size_t entries = u16(end + 10), directory = u32(end + 16);
    std::string cleared = bytes;
    std::size_t at = directory;
    for (std::size_t i = 0; i < entries; ++i) {
        if (at + 46 > end || bytes.compare(at, 4, "PK\x01\x02") != 0) return bytes;
        const std::size_t local = u32(at + 42);
        if (local + 30 > directory || bytes.compare(local, 4, "PK\x03\x04") != 0) return bytes;
        cleared.replace(at + 12, 4, 4, '\0');
        cleared.replace(local + 10, 4, 4, '\0');
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return at == end ? cleared : bytes;
}

// A file's bytes as a short text: small files as they are, others by size
// and digest.
std::string bytes_state(const std::string& bytes) {
    if (bytes.size() <= 256) return without_entry_times(bytes);
    return std::to_string(bytes.size()) + " bytes #" +
           std::to_string(std::hash<std::string>{}(without_entry_times(bytes)));
}

// What a host path holds: a file's bytes, a folder's files with their bytes,
// or that it is missing.
std::string state_of(const std::string& windows_path) {
    const fs::path p = platform::fs::native_path(windows_path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        std::string out = "folder:";
        for (const std::string& name : platform::testing::files_below(p))
            out += name + "=" + std::to_string(std::hash<std::string>{}(whole_file(p / name))) + ";";
        return out;
    }
    if (fs::is_regular_file(p, ec)) return "file:" + bytes_state(whole_file(p));
    return "missing";
}

using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const std::vector<std::string>& paths) {
    Snapshot s;
    for (const std::string& p : paths) s[p] = state_of(p);
    return s;
}

struct Operation {
    const char* name;
    // Lays out the player's files before the change, once (not swept).
    const char* prepare;
    // The script's state before the change, at each start.
    const char* state;
    // The change; returns true when it reported success.
    const char* run;
    // The host files and folders it touches.
    std::vector<std::string> touches;
    // Whether the host's originals are backed up: a new start with the
    // restore on gives them back.
    bool restored;
    // The player's files before any change, as `prepare` lays them out
    // first: what the backups must give back.
    const char* layout = "sweep.demo_game()";
    // What a new start does before it uses the files after a stopped run
    // (empty: nothing); checked after it.
    const char* recover = "";
    // Whether the operation changes its paths in one change: then they are
    // all old or all new, not only each of them.
    bool one_change = false;
};

// The name part of a kept file of the player "demo": the MD5 of the name.
constexpr char kDemoDigest[] = "fe01ce2a7fbac8fafaed7c982a04e229";

constexpr char kTrimmedGame[] = "sweep.demo_game() sweep_trim_game()";

// The rows that take seconds.
const Operation kOperations[] = {
    {"settings save",
     R"lua(
       sweep.demo_game()
       global.settings.splits.time = 9
       global:writesettings()
     )lua",
     "global.settings.splits.time = 4 global.settings.login.name = 'Driver'",
     "return (pcall(global.writesettings, global))", {"gravelrunner.ini"}, false},
    {"setup save",
     R"lua(
       sweep.demo_game()
       mkpath("savedgames\\*.*")
       setups.write({ Drive = { FrontDiffMaxTorque = 100 } }, "savedgames\\mine.lsp")
     )lua",
     "",
     R"lua(return (pcall(setups.write, { Drive = { FrontDiffMaxTorque = 250, CenterDiffMaxTorque = 3 } },
                          "savedgames\\mine.lsp")))lua",
     {"savedgames\\mine.lsp"}, false},
    // A downloaded package unpacked over an older unpacking of it (both its
    // files changed since, and a file beside them the package does not
    // hold): the folder is the old one or the new one. A stop between the
    // swap's two renames leaves it missing: the next check unpacks it again.
    {"package unpack",
     R"lua(
       sweep.demo_game()
       local function put(path, text)
         mkpath(path)
         local f = assert(io.open(path, "wb"))
         assert(f:write(text))
         f:close()
       end
       put("grndata\\pack\\tiny\\common.lsp", "new common")
       put("grndata\\pack\\tiny\\setups\\d_gravel.lsp", "new setup")
       mkpath("grndata\\cars\\*.*")
       local z = zip_open("grndata\\cars\\tiny.zip")
       assert(zip_addfile(z, "grndata\\pack\\tiny\\common.lsp", "tiny/common.lsp"))
       assert(zip_addfile(z, "grndata\\pack\\tiny\\setups\\d_gravel.lsp", "tiny/setups/d_gravel.lsp"))
       zip_close(z)
       deltree("grndata\\pack")
       put("grndata\\cars\\tiny\\common.lsp", "old common")
       put("grndata\\cars\\tiny\\setups\\d_gravel.lsp", "old setup")
       put("grndata\\cars\\tiny\\notes.txt", "the player's")
     )lua",
     "dl2file = function() return false end cars[99] = { name = 'Tiny', path = 'tiny', carmodel_id = 0 }",
     R"lua(return unpack_archive("grndata\\cars\\tiny.zip", true, "tiny") == 0)lua",
     {"grndata\\cars\\tiny"}, false, "sweep.demo_game()", "cars:check_hash(99)"},
    // A finished stage's result kept on disk (its upload not yet answered).
    {"kept result written",
     R"lua(
       sweep_session()
       mkpath("grndata\\results\\*.*")
     )lua",
     "sweep_session()",
     "return keep_result(kept_params(2), 'Autumn Sprint') ~= nil",
     {"grndata\\results\\rally1_stage2_" + std::string(kDemoDigest) + ".txt"}, false},
    // The kept results sent and confirmed by the service; a listing that
    // fails sends none that time and says so, nothing is deleted from it.
    {"kept results sent",
     R"lua(
       sweep_session()
       assert(keep_result(kept_params(1), 'Autumn Sprint'))
       assert(keep_result(kept_params(2), 'Autumn Sprint'))
     )lua",
     "sweep_session()",
     R"lua(
       local stored = function() return NET_DONE, { "1|1|demo|3|0|0|273.4" } end
       return send_kept_results(nil, stored) == true
     )lua",
     {"grndata\\results\\rally1_stage1_" + std::string(kDemoDigest) + ".txt",
      "grndata\\results\\rally1_stage2_" + std::string(kDemoDigest) + ".txt"},
     false},
};

// The long rows: natively each is a ctest entry of its own, so that they run
// side by side; the car install is swept natively only, and the emulated
// machine, where each stopped run is a Wine start of its own, leaves both
// out (tests/faults/CMakeLists.txt).
const Operation kLongOperations[] = {
    // The host's own folder holds a file of the player's, so that the
    // backup has a folder to copy and the install a folder to replace; the
    // car's model is fetched by the install, over the host's own. Its
    // fallback cannot be had: a model download that fails fails the install
    // rather than put another model in the slot.
    {"car install (physics and model)",
     R"lua(
       sweep.demo_game() sweep_trim_game()
       serve_demo_packages()
       physics:install()
       sweep_small_physics()
       cars:download(3)
       global.settings.cars.restore = "false"
       global:writesettings()
     )lua",
     R"lua(
       serve_demo_packages()
       local served = dl2file
       dl2file = function(url, path) return not string.find(url, "XSARA", 1, true) and served(url, path) end
     )lua",
     "return cars:install(3, 5) == true",
     {"Physics.rbz", "Physics", "cars\\cars.ini", "Cars\\LANCER_EVO_VII"}, true, kTrimmedGame, "", true},
    {"restore",
     R"lua(
       sweep.demo_game() sweep_trim_game()
       serve_demo_packages()
       physics:install()
       sweep_small_physics()
       assert(cars:install(3, 5), "the install before the restore")
       global.settings.cars.restore = "false"
       global:writesettings()
     )lua",
     "dl2file = function() return false end",
     "global.settings.cars.restore = 'true' return global:restore() == true",
     {"Physics.rbz", "Physics", "cars\\cars.ini", "Cars\\LANCER_EVO_VII"}, true, kTrimmedGame, "", true},
};


// The originals: the host's files as the demo game lays them out.
Snapshot originals(const Operation& op) {
    WorkFolder folder(std::string("originals"));
    Start start;
    start.run(op.layout);
    return snapshot(op.touches);
}

// The prepared folder, copied into each run's folder. (mingw's fs::copy
// refuses overwrite_existing, so each file is copied on its own.)
void copy_into_current(const fs::path& from) {
    const fs::path here = fs::current_path();
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path to = here / fs::relative(it->path(), from);
        if (it->is_directory()) {
            fs::create_directories(to);
        } else {
            std::error_code ec;
            fs::remove(to, ec);
            fs::copy_file(it->path(), to);
        }
    }
}

std::string describe(const Snapshot& s, const std::string& path) {
    const std::string& v = s.at(path);
    return v.size() > 60 ? v.substr(0, 60) + "..." : v;
}

// GRN_SWEEP_STEP / GRN_SWEEP_FIRST: a sparser sweep while exploring a
// large operation by hand; CI sweeps every call.
unsigned long env_number(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}
unsigned long first_k() { return env_number("GRN_SWEEP_FIRST", 1); }
unsigned long k_step() { return std::max(1UL, env_number("GRN_SWEEP_STEP", 1)); }
// A stopped run is a new process; where starting one is slow (the emulated
// machine's Wine), the build may sweep every n-th call for stops only, each
// call still failed in turn.
#if !defined(GRN_SWEEP_STOP_STEP)
#define GRN_SWEEP_STOP_STEP 1
#endif
unsigned long stop_step() { return std::max<unsigned long>(k_step(), GRN_SWEEP_STOP_STEP); }
// GRN_SWEEP_KIND: "fail" or "stop" sweeps that kind of run only, so that a
// long row's two halves run side by side as ctest entries of their own;
// unset, both.
bool sweeps(faults::Kind kind) {
    const char* v = std::getenv("GRN_SWEEP_KIND");
    if (!v || !*v) return true;
    return std::string(v) == (kind == faults::Kind::fail ? "fail" : "stop");
}

class Sweep : public ::testing::TestWithParam<Operation> {};

constexpr char kStopAtVariable[] = "GRN_SWEEP_STOP_AT";

// The run with the process ending at call k: the plug-in starts in the run's
// folder and the operation runs until the switch ends the process. Its exit
// code: kStoppedExitCode when it ended there, 0 when the operation ran out
// of calls first.
void stopped_run(const Operation& op, unsigned long k) {
    Start start;
    start.run(op.state);
    faults::arm(faults::Kind::stop, k);
    start.run(op.run);
    std::_Exit(0);
}

int run_stopped(const Operation& op, unsigned long k) {
    std::fflush(nullptr);
#if defined(_WIN32)
    (void)op;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    return platform::testing::run_this_program("--gtest_filter=" + filter, kStopAtVariable, std::to_string(k),
                                               600'000);
#else
    // The start happens before the fork, as the child's would.
    Start start;
    start.run(op.state);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        faults::arm(faults::Kind::stop, k);
        start.run(op.run);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

TEST_P(Sweep, EveryFileCallFailedOrLastLeavesTheHostsFilesWhole) {
    const Operation& op = GetParam();
    if (const char* at = std::getenv(kStopAtVariable); at && *at) stopped_run(op, std::strtoul(at, nullptr, 10));
    const auto began = std::chrono::steady_clock::now();
    const Snapshot original = originals(op);
    Snapshot before, after;
    unsigned long calls = 0;
    const fs::path prepared = fs::temp_directory_path() /
                              ("grn-sweep-" + std::to_string(platform::current_process_id()) + "-prepared");
    remove_tree(prepared);
    {
        WorkFolder folder("prepare");
        {
            Start start;
            ASSERT_TRUE(start.run(std::string(op.prepare) + " return true"));
        }
        fs::copy(fs::current_path(), prepared, fs::copy_options::recursive);
    }
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { remove_tree(dir); }
    } cleanup{prepared};
    {
        WorkFolder folder("count");
        copy_into_current(prepared);
        Start start;
        start.run(op.state);
        before = snapshot(op.touches);
        faults::count_only();
        ASSERT_TRUE(start.run(op.run)) << "the operation without faults";
        calls = faults::calls();
        after = snapshot(op.touches);
    }
    ASSERT_NE(before, after) << "the operation changes nothing to sweep";
    ASSERT_GT(calls, 0u);

    std::vector<std::string> faults_found;
    unsigned long runs = 0;
    for (const faults::Kind kind : {faults::Kind::fail, faults::Kind::stop}) {
        if (!sweeps(kind)) continue;
        const bool stop = kind == faults::Kind::stop;
        const unsigned long step = stop ? stop_step() : k_step();
        for (unsigned long k = first_k(); k <= calls; k += step) {
            ++runs;
            const std::string run = std::string(stop ? "stop" : "fail") + " at call " + std::to_string(k);
            WorkFolder folder("run");
            copy_into_current(prepared);
            bool reported = false;
            std::string told, call;
            if (!stop) {
                Start start;
                start.run(op.state);
                faults::arm(kind, k);
                reported = start.run(op.run);
                call = faults::fired_call();
                faults::count_only();
                told = start.told();
            } else if (const int code = run_stopped(op, k); code != faults::kStoppedExitCode) {
                faults_found.push_back(run + ": the child did not stop there (exit code " + std::to_string(code) +
                                       ")");
                continue;
            }
            if (stop) {
                // The game's next start, as the player has it set up: it
                // finishes what the stopped run left half made, then does
                // what it does before it uses those files.
                Start again;
                again.run(op.state);
                if (*op.recover) again.run(op.recover);
            }
            const Snapshot now = snapshot(op.touches);
            for (const std::string& path : op.touches) {
                if (now.at(path) != before.at(path) && now.at(path) != after.at(path))
                    faults_found.push_back(run + " (" + call + "): " + path + " is neither old nor new: " +
                                           describe(now, path));
            }
            if (op.one_change && now != before && now != after && (stop || !reported))
                faults_found.push_back(run + " (" + call + "): the paths are a mix of old and new");
            if (!stop && reported && now != after)
                faults_found.push_back(run + " (" + call + "): success reported, the change is not whole");
            if (!stop && !reported && now != before && op.restored && told.empty())
                faults_found.push_back(run + " (" + call + "): failed with host files changed, the player not told");
            if (op.restored) {
                // A new start: its restore gives the host back its originals.
                {
                    Start again;
                    again.run("global.settings.cars.restore = 'true' global:restore()");
                }
                const Snapshot restored = snapshot(op.touches);
                for (const std::string& path : op.touches)
                    if (restored.at(path) != original.at(path))
                        faults_found.push_back(run + " (" + call + "), then a new start: " + path +
                                               " is not the host's own: " + describe(restored, path));
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::string list;
    for (const std::string& f : faults_found) list += "  " + f + "\n";
    RecordProperty("file_calls", static_cast<int>(calls));
    std::printf("[ sweep ] %s: %lu file calls, %lu runs, %zu faults, %.1f s\n", op.name, calls, runs,
                faults_found.size(), seconds);
    EXPECT_TRUE(faults_found.empty()) << faults_found.size() << " faults:\n" << list;
}

std::string row_name(const ::testing::TestParamInfo<Operation>& info) {
    std::string out;
    for (const char* c = info.param.name; *c; ++c) out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(HostFiles, Sweep, ::testing::ValuesIn(kOperations), row_name);
#if !defined(GRN_SWEEP_WITHOUT_LONG_ROWS)
INSTANTIATE_TEST_SUITE_P(HostFilesLong, Sweep, ::testing::ValuesIn(kLongOperations), row_name);
#endif

}  // namespace
