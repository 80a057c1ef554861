// The chaos driver: the plug-in loaded through the test host, as the game
// loads it, and fed long seeded random sequences of host events while a
// scripted service answers each request with a good or a bad reply and the
// game folder changes under it. After every event it checks that the host
// call came back in time, that the script stack is balanced, that the results
// text is well formed and that the files the plug-in wrote read back; a crash
// or a sanitizer report ends the run with the seed and the last events.
// Every script error that reaches _ALERT is recorded with its traceback.
// docs/chaos.md describes the run and how to replay a finding.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo_game.h"
#include "folder.h"
#include "host_memory.h"
#include "platform/process.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "replies.h"
#include "results.h"
#include "scripted_server.h"
#include "weighted.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace fs = std::filesystem;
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

using Clock = std::chrono::steady_clock;

namespace {

// The time limits are for the plug-in's own work on the build machine; a
// build whose code runs slower stretches them by as much (docs/chaos.md,
// "Time"): ASan and UBSan make the plug-in's code about twice as slow, the
// emulated machine runs the 32-bit build's code about 2.3 times as slow as
// the build machine runs it. --time-factor sets another factor.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kBuildFactor = 2;
constexpr char kBuildFactorWhy[] = "for the sanitizers";
#elif defined(GRN_CHAOS_EMULATED)
constexpr double kBuildFactor = 2.3;
constexpr char kBuildFactorWhy[] = "for the emulated machine";
#else
constexpr double kBuildFactor = 1;
constexpr char kBuildFactorWhy[] = "";
#endif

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

struct Options {
    std::uint64_t seed = 0;
    bool seedGiven = false;
    long steps = 0;
    double seconds = 0;
    std::string dir;
    double limitMs = 100;
    double timeFactor = kBuildFactor;
    bool timeFactorGiven = false;
    long memoryEvery = 1000;  // events between two memory samples
    std::string memoryCsv;
    bool strictTime = false;
    bool timeReported = false;  // overruns listed as they happen and in the summary, a fault only past hangMs
    double hangMs = 5000;       // with timeReported: a call this long is a hang whatever the machine's load
    bool quiet = false;
};

// ---------------------------------------------------------------------------
// Odd values the game could hand over
// ---------------------------------------------------------------------------

float odd_time(chaos::Rng& rng) {
    const float odd[] = {0.0f,
                         -0.0f,
                         -1.0f,
                         -61.23f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         1e30f,
                         -1e30f,
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min(),
                         2147483648.0f,
                         21474836.0f,
                         4294967296.0f,
                         61.23f,
                         0.53f,
                         6000.0f};
    if (chaos::chance(rng, 50)) return std::uniform_real_distribution<float>(0.0f, 900.0f)(rng);
    return odd[chaos::below(rng, std::size(odd))];
}

std::string player_name(chaos::Rng& rng) {
    switch (chaos::below(rng, 5)) {
        case 0:
            return "";
        case 1:
            return "Player";
        case 2:
            return std::string(31 + chaos::below(rng, 300), 'p');
        case 3:
            return "J\xf6rg \xc3\xa9\xe2\x82\xac [Team];=%41\"";
        default: {
            std::string s = chaos::random_bytes(rng, chaos::below(rng, 40));
            s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
            return s;
        }
    }
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

enum class Event {
    menu_frame,
    tick,
    arrow,
    select,
    character,
    backspace,
    escape,
    f1,
    stage_start,
    checkpoint,
    stage_frame,
    result,
    results_screen,
    folder_change,
    wait,
    restart
};

// What the game does, and how often. Menu frames and keys dominate, as when a
// player uses the page; a stage's events come in any order, as no sequence of
// them may crash the game.
const chaos::Weighted<Event> kEvents[] = {
    {Event::menu_frame, "menu frame", 24},
    {Event::tick, "tick", 10},
    {Event::arrow, "arrow", 16},
    {Event::select, "select", 9},
    {Event::character, "character", 12},
    {Event::backspace, "backspace", 4},
    {Event::escape, "escape", 3},
    {Event::f1, "F1", 1},
    {Event::stage_start, "stage start", 2},
    {Event::checkpoint, "checkpoint", 3},
    {Event::stage_frame, "stage frame", 8},
    {Event::result, "result", 2},
    {Event::results_screen, "results screen", 3},
    {Event::folder_change, "folder change", 3},
    {Event::wait, "wait", 3},
    {Event::restart, "restart", 1},
};

// A stage the plug-in handed to the game (StartStage) runs as the game runs
// it: the stage loads (frames, then StageStarted), is driven (frames, the two
// checkpoints, the result), and its results screen shows until the menu is
// drawn again. The menu is drawn while driving only as a player who opens it
// does (the simulator's --menu-on-stage), and a frame may follow the result
// (--frame-after-result). Folder changes, waits and the game closed go on.
enum class StagePhase { none, loading, driving, finished };

const chaos::Weighted<Event> kLoadingEvents[] = {
    {Event::stage_start, "stage start", 40},
    {Event::stage_frame, "stage frame", 20},
    {Event::wait, "wait", 10},
    {Event::folder_change, "folder change", 3},
    {Event::restart, "restart", 1},
};
const chaos::Weighted<Event> kDrivingEvents[] = {
    {Event::stage_frame, "stage frame", 60},
    {Event::checkpoint, "checkpoint", 10},
    {Event::result, "result", 12},
    {Event::menu_frame, "menu frame", 2},
    {Event::f1, "F1", 2},
    {Event::wait, "wait", 8},
    {Event::folder_change, "folder change", 3},
    {Event::restart, "restart", 1},
};
const chaos::Weighted<Event> kFinishedEvents[] = {
    {Event::results_screen, "results screen", 30}, {Event::stage_frame, "stage frame", 4},
    {Event::menu_frame, "menu frame", 10},         {Event::wait, "wait", 10},
    {Event::folder_change, "folder change", 2},    {Event::restart, "restart", 1},
};
// While the start the player asked for is prepared, the player waits: the
// game draws and ticks the menu, keys come seldom.
const chaos::Weighted<Event> kPreparingEvents[] = {
    {Event::menu_frame, "menu frame", 60},
    {Event::tick, "tick", 20},
    {Event::wait, "wait", 20},
    {Event::arrow, "arrow", 2},
    {Event::select, "select", 1},
    {Event::escape, "escape", 1},
    {Event::folder_change, "folder change", 2},
    {Event::restart, "restart", 1},
};

// The game's replay routine (a member function of the game), which the
// results screen calls once a stage's replay is to be saved.
long g_replaysSaved = 0;
void TESTHOST_MEMBER save_replay(void*, const char*, std::uint32_t, std::uint32_t, int) { ++g_replaysSaved; }

struct Alert {
    long count = 0;
    std::uint64_t seed = 0;
    long step = 0;
    std::string traceback;
};

// The process's memory and the plug-in's Lua heap at one step of the run.
struct MemorySample {
    long step = 0;
    double seconds = 0;
    std::uint64_t privateBytes = 0;
    double luaKb = -1;  // -1: no plug-in running at that step
};

struct CallTime {
    long calls = 0;
    double worstMs = 0, worstCpuMs = 0;
    long over = 0;
};

class Driver {
public:
    Driver(const Options& o, testhost::PluginHost& host, platform::testing::GameWindow& window,
           scripted::Server& server, chaos::ReplyForms& replies, const fs::path& game)
        : o_(o),
          rng_(o.seed),
          host_(host),
          window_(window),
          server_(server),
          replies_(replies),
          folder_(game, [this](const std::string& p) { return decodes_as_table(p); }),
          game_(game) {
        if (auto where = reinterpret_cast<void* (*)()>(host_.module().symbol("grn_test_frame_hook")))
            frameHook_ = reinterpret_cast<std::uint32_t (*)()>(where());
        stackTop_ = reinterpret_cast<int (*)()>(host_.module().symbol("grn_script_stack_top"));
        run_ = reinterpret_cast<long (*)(const char*, char*, unsigned long)>(
            host_.module().symbol("grn_script_run"));
        addThreadClock_ = reinterpret_cast<int (*)()>(host_.module().symbol("grn_script_add_thread_clock"));
        testhost::HostMemory::write_jump(rbr::addr::kReplaySave, reinterpret_cast<const void*>(&save_replay));
        // A car for the overlays and the tyre state.
        testhost::HostMemory::write<std::uint32_t>(rbr::addr::kCarRecordBase, kCarHolder);
        testhost::HostMemory::write<std::uint32_t>(kCarHolder + rbr::addr::kCarRecordOffset, kCar);
        host_.game.onStartGame = [this] {
            const auto& c = host_.game.calls.back();
            stageMap_ = c.nums.empty() ? 0 : static_cast<int>(c.nums[0]);
            stagePhase_ = StagePhase::loading;
            ++stagesHanded_;
        };
    }

    ~Driver() {
        stopWatch_ = true;
        if (watchdog_.joinable()) watchdog_.join();
    }

    bool ready() const { return frameHook_ && stackTop_ && run_; }

    // A host call that never returns shows no time: after kHangSeconds the
    // run ends with the seed and the last events, as a crash does.
    void watch_for_hangs() {
        watchdog_ = std::thread([this] {
            while (!stopWatch_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const auto started = callStarted_.load();
                if (started == 0) continue;
                const auto now = Clock::now().time_since_epoch().count();
                const int limit = callLimitSeconds_;
                if (std::chrono::nanoseconds(now - started) > std::chrono::seconds(limit)) {
                    std::fprintf(stderr, "chaos: FAULT: a host call has not returned for %d s\n", limit);
                    print_last_events();
                    std::abort();
                }
            }
        });
    }

    // Starts the plug-in as the game does; false when it declined.
    bool start() {
        const auto t0 = Clock::now();
        // The start-up waits for the service within the HTTP time-outs.
        callLimitSeconds_ = scaled(kStartHangSeconds);
        callStarted_ = t0.time_since_epoch().count();
        host_.create();
        callStarted_ = 0;
        callLimitSeconds_ = scaled(kHangSeconds);
        const double startMs = ms_since(t0);
        startWorstMs_ = std::max(startWorstMs_, startMs);
        if (startMs > 5000 && !o_.quiet)
            std::fprintf(stderr, "chaos: a start-up took %.0f ms at step %ld\n", startMs, step_);
        ++starts_;
        if (!host_.object()) return false;
        // Errors of the start-up itself came before the recorder below.
        const std::string startup = script("return _error_str");
        if (!startup.empty()) record_alert("(start-up) " + startup);
        script(
            "chaos_alerts = {} "
            "local alert = _ALERT "
            "_ALERT = function(msg) "
            "  chaos_alerts[#chaos_alerts + 1] = debug.traceback(tostring(msg), 2) "
            "  return alert(msg) "
            "end "
            "function chaos_drain() "
            "  if #chaos_alerts == 0 then return '' end "
            "  local t = table.concat(chaos_alerts, '\\0') chaos_alerts = {} return t "
            "end");
        // A host call over its time names no culprit when the time went into
        // a worker's step: each step that took half the limit of the game
        // thread's processor time is recorded with where the worker was
        // before it and where it paused after.
        if (addThreadClock_) addThreadClock_();
        script("chaos_slow = {} "
               "local resume, clock, traceback = coroutine.resume, thread_clock or os.clock, debug.traceback "
               "local paused_at = setmetatable({}, { __mode = 'k' }) "
               "coroutine.resume = function(co, ...) "
               "  local t0 = clock() "
               "  local r = { resume(co, ...) } "
               "  local ms = (clock() - t0) * 1000 "
               "  local now = traceback(co, '', 1) "
               "  if ms > " + std::to_string(o_.limitMs * o_.timeFactor / 2) + " then "
               "    chaos_slow[#chaos_slow + 1] = string.format('%.1f ms, from:%s\\nto:%s', ms, "
               "      paused_at[co] or ' (its start)', now) "
               "  end "
               "  paused_at[co] = now "
               "  return unpack(r, 1, table.maxn(r)) "
               "end "
               "function chaos_drain_slow() "
               "  local t = table.concat(chaos_slow, '\\0') chaos_slow = {} return t "
               "end");
        // Every rally stage result the plug-in is given to upload (a finish
        // above 0 on the on-stage dialog, logged in), as rally|stage|time.
        script("chaos_given = {} "
               "local result = rallyonstage_gui.result "
               "rallyonstage_gui.result = function(self, cp1, cp2, finish, player) "
               "  local r = global.rally "
               "  if type(finish) == 'number' and finish > 0 and global.islogin and type(r) == 'table' then "
               "    chaos_given[#chaos_given + 1] = tostring(r.id or '') .. '|' .. tostring(r.next) .. '|' "
               "      .. tostring(finish) "
               "  end "
               "  return result(self, cp1, cp2, finish, player) "
               "end "
               "function chaos_drain_given() "
               "  local t = table.concat(chaos_given, '\\0') chaos_given = {} return t "
               "end");
        // The key hook needs the window subclassed; the plug-in's thread does it.
        for (int i = 0; i < 300 && !window_.subclassed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }

    // One event and the checks after it; false when a check failed.
    bool step(long n) {
        step_ = n;
        const long faultsBefore = faults_;
        dialog_ = host_.object() ? current_dialog() : "";
        if (!host_.object()) stagePhase_ = StagePhase::none;
        const auto& ev = draw_event();
        ++eventCounts_[ev.name];
        host_.game.clear();
        window_.hostReceived.clear();
        std::string what = ev.name;
        if (!host_.object() && ev.kind != Event::folder_change && ev.kind != Event::wait) {
            what = "restart (none running)";
            restart();
        } else {
            what = perform(ev, what);
        }
        remember(what);
        check(what);
        return faults_ == faultsBefore;
    }

    void restart() {
        stagePhase_ = StagePhase::none;
        if (host_.object()) timed("destroy", [&] { host_.destroy(); });
        for (int i = 0; i < 5 && !start(); ++i) ++declined_;
    }

    void report(double seconds, long steps) const;
    void report_memory() const;

    // A long run's memory curve: the process's private bytes and the Lua
    // heap of the plug-in of the moment (restarts begin it anew), to the
    // summary and, when asked, a CSV file line by line (a crash keeps it).
    void sample_memory(long step, double seconds) {
        MemorySample m{step, seconds, platform::testing::private_bytes(), -1};
        if (host_.object()) {
            const std::string kb = script("return collectgarbage('count')");
            if (!kb.empty()) m.luaKb = std::strtod(kb.c_str(), nullptr);
        }
        memory_.push_back(m);
        if (!o_.memoryCsv.empty()) {
            if (!csv_.is_open()) {
                csv_.open(o_.memoryCsv, std::ios::trunc);
                csv_ << "step,seconds,private_kb,lua_kb\n";
            }
            csv_ << m.step << ',' << m.seconds << ',' << m.privateBytes / 1024 << ',' << m.luaKb << std::endl;
        }
    }
    void print_last_events() const {
        std::fprintf(stderr, "chaos: seed %llu, step %ld; the last events:\n", (unsigned long long)o_.seed,
                     step_);
        for (const auto& e : last_) std::fprintf(stderr, "  %s\n", e.c_str());
    }
    bool failed() const { return faults_ > 0; }

private:
    static constexpr std::uint32_t kCarHolder = 0x1000000, kCar = 0x1100000;
    static constexpr int kHangSeconds = 30, kStartHangSeconds = 600;
    int scaled(int seconds) const { return static_cast<int>(seconds * o_.timeFactor + 0.5); }
    static constexpr double kBlockedFactor = 5;

    // The script's lists come back as one text, their entries split by NULs.
    static std::vector<std::string> parts(const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
            const auto end = std::min(text.find('\0', at), text.size());
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

    static double ms_since(Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }

    // Wall time is the property; the thread's processor time tells work from
    // waiting. A call over the limit that also worked over it, or that waited
    // so long no busy machine explains it (kBlockedFactor × the limit), is a
    // fault; one that only waited for the processor is counted and reported
    // (--strict-time makes every overrun a fault).
    template <typename F>
    void timed(const char* call, F f) {
        const auto t0 = Clock::now();
        const double cpu0 = platform::testing::thread_cpu_ms();
        callStarted_ = t0.time_since_epoch().count();
        f();
        callStarted_ = 0;
        const double ms = ms_since(t0), cpu = platform::testing::thread_cpu_ms() - cpu0;
        auto& t = times_[call];
        ++t.calls;
        t.worstMs = std::max(t.worstMs, ms);
        t.worstCpuMs = std::max(t.worstCpuMs, cpu);
        const double limit = o_.limitMs * o_.timeFactor;
        if (ms <= limit) return;
        ++t.over;
        // The start on the monotonic clock lines the call up with a
        // profiler's samples (perf record -k CLOCK_MONOTONIC).
        const std::string what = std::string(call) + " took " + std::to_string(ms) + " ms (" + std::to_string(cpu) +
                                 " ms of processor time) on the dialog \"" + dialog_ + "\", started at " +
                                 std::to_string(std::chrono::duration<double>(t0.time_since_epoch()).count()) +
                                 " s of the monotonic clock";
        if (!o_.timeReported) {
            if (o_.strictTime || cpu > limit || ms > kBlockedFactor * limit) fault(what);
            return;
        }
        // Reported, not failed: a loaded machine stretches a call past the
        // limit; only a call no load explains (a hang) fails the run.
        const double hang = o_.hangMs * o_.timeFactor;
        if (ms > hang) {
            fault(what + ", past the hang limit of " + std::to_string(static_cast<long>(hang)) + " ms");
            return;
        }
        ++reportedOverruns_;
        std::fprintf(stderr, "chaos: over the time limit (%.0f ms, reported, not failed) at step %ld (seed %llu): %s\n",
                     limit, step_, (unsigned long long)o_.seed, what.c_str());
    }

    // The table of the moment: a stage handed to the game, a start being
    // prepared, or the menu.
    const chaos::Weighted<Event>& draw_event() {
        switch (stagePhase_) {
            case StagePhase::loading:
                return draw(kLoadingEvents, rng_);
            case StagePhase::driving:
                return draw(kDrivingEvents, rng_);
            case StagePhase::finished:
                return draw(kFinishedEvents, rng_);
            case StagePhase::none:
                break;
        }
        // The start's dialog is current, or the waiting dialog of one of its
        // downloads stands on it.
        if (host_.object() &&
            script("local s = gui_stack "
                   "local function at_work(d) return type(d) == 'table' and starting(d) end "
                   "return s and starting and (at_work(s.curr) or at_work(s.cache[s.ind - 1])) "
                   "and '1' or ''") == "1")
            return draw(kPreparingEvents, rng_);
        return draw(kEvents, rng_);
    }

    // The stage's own events: mostly what the game gives for a stage driven
    // (the handed map, a player name, times that grow to the finish), now and
    // then the odd values of the menu's walk.
    bool plausible() { return stagePhase_ != StagePhase::none && chaos::chance(rng_, 85); }

    std::string perform(const chaos::Weighted<Event>& ev, std::string what) {
        using chaos::below;
        using chaos::chance;
        switch (ev.kind) {
            case Event::menu_frame:
                timed("DrawFrontEnd", [&] { host_.draw_front_end(); });
                // The menu drawn again after the results screen: the stage is over.
                if (stagePhase_ == StagePhase::finished) stagePhase_ = StagePhase::none;
                break;
            case Event::tick: {
                const float dt = chance(rng_, 80) ? 1.0f / 60 : odd_time(rng_);
                timed("TickFrontEnd", [&] { host_.tick_front_end(dt); });
                break;
            }
            case Event::arrow: {
                const int a = static_cast<int>(below(rng_, 4));
                timed("FrontEndEvent",
                      [&] { host_.front_end_event(0, a == 0, a == 1, a == 2, a == 3, false); });
                what += " " + std::to_string(a);
                break;
            }
            case Event::select:
                timed("FrontEndEvent", [&] { host_.front_end_event(0, false, false, false, false, true); });
                break;
            case Event::character: {
                // Printable ASCII mostly; high bytes and control codes too.
                const char c = chance(rng_, 70) ? static_cast<char>(32 + below(rng_, 95))
                                                : static_cast<char>(below(rng_, 256));
                timed("FrontEndEvent", [&] { host_.front_end_event(c, false, false, false, false, false); });
                what += " " + std::to_string(static_cast<unsigned char>(c));
                break;
            }
            case Event::backspace:
            case Event::escape: {
                // Through the key hook first, then as the next event's character.
                const unsigned vk = ev.kind == Event::backspace ? 0x08 : 0x1B;
                timed("key hook", [&] { window_.send_key_down(vk); });
                timed("FrontEndEvent", [&] {
                    host_.front_end_event(static_cast<char>(vk), false, false, false, false, false);
                });
                break;
            }
            case Event::f1:
                timed("key hook", [&] { window_.send_key_down(0x70); });
                break;
            case Event::stage_start: {
                const bool real = plausible();
                if (stagePhase_ == StagePhase::loading) stagePhase_ = StagePhase::driving;
                const int map = real               ? stageMap_
                                : chance(rng_, 70) ? static_cast<int>(below(rng_, 100))
                                                   : static_cast<int>(rng_());
                const std::string name = real ? std::string("Player") : player_name(rng_);
                const bool nullName = !real && chance(rng_, 5);
                const bool falseStart = chance(rng_, real ? 5 : 10);
                if (real) stageTime_ = 0, stageCheckpoint_ = 0;
                timed("StageStarted",
                      [&] { host_.stage_started(map, nullName ? nullptr : name.c_str(), falseStart); });
                what += " map " + std::to_string(map);
                break;
            }
            case Event::checkpoint: {
                const bool real = plausible() && stageCheckpoint_ < 2;
                const float t = real ? (stageTime_ += std::uniform_real_distribution<float>(20, 200)(rng_))
                                     : odd_time(rng_);
                const int id = real               ? ++stageCheckpoint_
                               : chance(rng_, 80) ? 1 + static_cast<int>(below(rng_, 2))
                                                  : static_cast<int>(rng_());
                const std::string name = real ? std::string("Player") : player_name(rng_);
                timed("CheckPoint", [&] { host_.check_point(t, id, name.c_str()); });
                what += " " + std::to_string(t) + " id " + std::to_string(id);
                break;
            }
            case Event::stage_frame: {
                for (int i = 0; i < 32; ++i)
                    testhost::HostMemory::write<float>(kCar + rbr::addr::kCarTyreState + 4 * i,
                                                       chance(rng_, 90) ? 0.02f * i : odd_time(rng_));
                for (auto off : rbr::addr::kCarCylinderDamage)
                    testhost::HostMemory::write<float>(kCar + off, chance(rng_, 90) ? 0.5f : odd_time(rng_));
                timed("frame routine", [&] { frameHook_(); });
                break;
            }
            case Event::result: {
                const bool real = plausible();
                if (stagePhase_ == StagePhase::driving) stagePhase_ = StagePhase::finished;
                std::uniform_real_distribution<float> leg(20, 200);
                const float cp1 = real ? leg(rng_) : odd_time(rng_);
                const float cp2 = real ? cp1 + leg(rng_) : odd_time(rng_);
                const float finish = real ? cp2 + leg(rng_) : odd_time(rng_);
                const std::string name = real ? std::string("Player") : player_name(rng_);
                stageCheckpoint_ = 0;
                stageTime_ = 0;
                timed("HandleResult", [&] { host_.handle_result(cp1, cp2, finish, name.c_str()); });
                what += " " + std::to_string(cp1) + " " + std::to_string(cp2) + " " + std::to_string(finish);
                break;
            }
            case Event::results_screen:
                timed("DrawResults", [&] { host_.draw_results(); });
                check_results_text();
                break;
            case Event::folder_change:
                what += ": " + folder_.change(rng_);
                break;
            case Event::wait:
                // Time for replies to arrive between two frames.
                std::this_thread::sleep_for(std::chrono::milliseconds(below(rng_, 30)));
                break;
            case Event::restart:
                restart();
                break;
        }
        return what;
    }

    // Each time on the results screen reads as [-]MM:SS:HH (minutes two digits
    // or more) or as the text for a time that cannot be shown.
    void check_results_text() {
        static const std::regex time(
            R"((CheckPoint1|CheckPoint2|Finish) = (-?[0-9]{2,}:[0-9]{2}:[0-9]{2}|--:--:--))");
        for (const auto& c : host_.game.calls_named("WriteText")) {
            if (c.text.rfind("CheckPoint", 0) != 0 && c.text.rfind("Finish", 0) != 0) continue;
            if (!std::regex_match(c.text, time)) fault("results text \"" + c.text + "\"");
        }
    }

    void check(const std::string& what) {
        if (host_.object()) {
            const int top = stackTop_();
            if (top != 0) fault("script stack holds " + std::to_string(top) + " values after " + what);
            // Which dialogs the run reaches: how far the chaos gets.
            ++dialogs_[current_dialog()];
            for (const auto& alert : parts(script("return chaos_drain()"))) record_alert(alert);
            for (const auto& slow : parts(script("return chaos_drain_slow()"))) {
                ++slowSteps_;
                std::fprintf(stderr, "chaos: a worker step of %s\n(step %ld, seed %llu, on \"%s\")\n",
                             slow.c_str(), step_, (unsigned long long)o_.seed, dialog_.c_str());
            }
        }
        check_results();
        // A worker still at work may be writing under a temporary name.
        const bool writing =
            host_.object() &&
            script("for _, co in ipairs(coStack) do if type(co) == 'thread' and coroutine.status(co) ~= 'dead'"
                   " then return '1' end end return ''") == "1";
        for (const auto& f : folder_.check(writing)) fault(f + " (after " + what + ")");
    }

    // The results chain: every result the plug-in was given is stored at the
    // service with its time, or kept on disk to be sent again; never lost.
    // (The service writes one row per stage: an identical upload again is
    // answered without a new row, another one for a stored stage refused.)
    void check_results() {
        if (host_.object())
            for (const auto& g : parts(script("return chaos_drain_given()")))
                if (!g.empty()) given_.push_back(g);
        if (given_.empty()) return;
        std::map<std::string, std::string> times;
        repeats_ = 0;
        for (const auto& [key, s] : replies_.stored()) {
            times[key] = s.time3;
            repeats_ += s.repeats;
        }
        const auto tally = chaos::tally_results(given_, times, chaos::kept_results(game_ / "grndata" / "results"));
        storedCount_ = tally.stored;
        keptCount_ = tally.kept;
        lostCount_ = static_cast<long>(tally.lost.size());
        for (const auto& g : tally.lost) fault("a stage result was lost: rally|stage|time " + g);
    }

    void fault(const std::string& text) {
        ++faults_;
        std::fprintf(stderr, "chaos: FAULT at step %ld (seed %llu): %s\n", step_, (unsigned long long)o_.seed,
                     text.c_str());
    }

    // Errors are told apart by where they were raised and the start of their
    // message, up to a quoted text: texts from the service vary and would make
    // every one distinct.
    void record_alert(const std::string& traceback) {
        std::string key = traceback.substr(0, traceback.find('\n'));
        key = key.substr(0, key.find('\''));
        const auto colon = key.find(": ");
        if (colon != std::string::npos) key = key.substr(0, std::min(key.size(), colon + 2 + 32));
        auto& a = alerts_[key];
        if (a.count++ == 0) {
            a.seed = o_.seed;
            a.step = step_;
            a.traceback = traceback;
            if (!o_.quiet)
                std::fprintf(stderr, "chaos: new script error at step %ld (seed %llu):\n%s\n", step_,
                             (unsigned long long)o_.seed, traceback.c_str());
        }
    }

    std::string current_dialog() {
        return script("return gui_stack and gui_stack.curr and gui_stack.curr.title");
    }

    std::string script(const std::string& code) {
        std::vector<char> out(4096);
        long n = run_(code.c_str(), out.data(), out.size());
        const long length = n < 0 ? -1 - n : n;
        if (length >= static_cast<long>(out.size())) {
            out.resize(static_cast<std::size_t>(length) + 1);
            n = run_(code.c_str(), out.data(), out.size());
        }
        if (n < -1) {
            fault("the driver's own script failed: " + std::string(out.data()));
            return "";
        }
        return n < 0 ? "" : std::string(out.data(), static_cast<std::size_t>(n));
    }

    bool decodes_as_table(const std::string& path) {
        if (!host_.object()) return true;  // nothing to ask; the next start reads it
        std::string escaped;
        for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return script("local f = io.open('" + escaped +
                      "', 'rb') if not f then return 'missing' end "
                      "local s = f:read('*all') f:close() "
                      "local ok, v = pcall(Json.Decode, s) return ok and type(v) == 'table' and 'yes' or "
                      "'no'") == "yes";
    }

    void remember(const std::string& what) {
        last_.push_back(std::to_string(step_) + ": " + what);
        if (last_.size() > 25) last_.pop_front();
    }

    const Options& o_;
    chaos::Rng rng_;
    testhost::PluginHost& host_;
    platform::testing::GameWindow& window_;
    scripted::Server& server_;
    chaos::ReplyForms& replies_;
    chaos::GameFolder folder_;
    std::uint32_t (*frameHook_)() = nullptr;
    int (*stackTop_)() = nullptr;
    int (*addThreadClock_)() = nullptr;
    long (*run_)(const char*, char*, unsigned long) = nullptr;

    fs::path game_;
    StagePhase stagePhase_ = StagePhase::none;
    int stageMap_ = 0, stageCheckpoint_ = 0;
    float stageTime_ = 0;
    long stagesHanded_ = 0;
    std::vector<std::string> given_;  // rally|stage|time of each result given
    long storedCount_ = 0, keptCount_ = 0, lostCount_ = 0, repeats_ = 0;
    long step_ = 0, faults_ = 0, starts_ = 0, declined_ = 0, slowSteps_ = 0;
    double startWorstMs_ = 0;
    std::map<std::string, long> eventCounts_;
    std::map<std::string, CallTime> times_;
    std::map<std::string, Alert> alerts_;
    std::map<std::string, long> dialogs_;
    std::string dialog_;  // the current dialog when the step began
    std::deque<std::string> last_;
    std::vector<MemorySample> memory_;
    std::ofstream csv_;
    std::atomic<Clock::rep> callStarted_{0};
    std::atomic<int> callLimitSeconds_{scaled(kHangSeconds)};
    long reportedOverruns_ = 0;
    std::atomic<bool> stopWatch_{false};
    std::thread watchdog_;
};

void Driver::report(double seconds, long steps) const {
    std::printf("chaos: seed %llu, %ld events in %.1f s, %zu requests answered, %ld starts (%ld declined)\n",
                (unsigned long long)o_.seed, steps, seconds, server_.served(), starts_, declined_);
    std::printf("replays saved: %ld\nevents:", g_replaysSaved);
    for (const auto& [name, n] : eventCounts_) std::printf(" %s %ld;", name.c_str(), n);
    std::printf("\nreplies:");
    for (const auto& [name, n] : replies_.counts()) std::printf(" %s %ld;", name.c_str(), n);
    std::printf("\nsteps ended on each dialog:");
    for (const auto& [title, n] : dialogs_) std::printf(" \"%s\" %ld;", title.c_str(), n);
    const char* why = o_.timeFactorGiven ? "(--time-factor)" : kBuildFactorWhy;
    std::printf(
        "\nhost calls (limit %.0f ms x %.1f%s%s): worst start-up %.1f ms (not limited: it waits for the "
        "service)\n",
        o_.limitMs, o_.timeFactor, *why ? " " : "", why, startWorstMs_);
    for (const auto& [name, t] : times_)
        std::printf("  %-15s %8ld calls, worst %7.2f ms (processor %7.2f ms), %ld over the limit\n",
                    name.c_str(), t.calls, t.worstMs, t.worstCpuMs, t.over);
    if (o_.timeReported)
        std::printf("host calls over the time limit: %ld, reported, not failed (each on standard error); a call "
                    "over %.0f ms would have failed the run as a hang\n",
                    reportedOverruns_, o_.hangMs * o_.timeFactor);
    std::printf("worker steps over %.0f ms of processor time: %ld (each on standard error)\n",
                o_.limitMs * o_.timeFactor / 2, slowSteps_);
    std::printf("script errors that reached _ALERT: %zu distinct\n", alerts_.size());
    for (const auto& [key, a] : alerts_) {
        std::printf("  %6ld x  %s\n          first at step %ld of seed %llu:\n", a.count, key.c_str(), a.step,
                    (unsigned long long)a.seed);
        std::string indented = "          " + a.traceback;
        for (std::size_t at = 0; (at = indented.find('\n', at)) != std::string::npos; at += 11)
            indented.replace(at, 1, "\n          ");
        std::printf("%s\n", indented.c_str());
    }
    std::printf("stages handed to the game %ld; stage results given %zu, stored %ld, kept on disk %ld, lost %ld, "
                "sent again after it was stored %ld (answered without a second row: this service, like the real "
                "one, stores one row per stage)\n",
                stagesHanded_, given_.size(), storedCount_, keptCount_, lostCount_, repeats_);
    report_memory();
    std::printf("faults: %ld\n", faults_);
}

// The first, middle and last samples and the highest: a curve that still
// climbs in its second half is a finding (docs/chaos.md, "Memory").
void Driver::report_memory() const {
    if (memory_.empty()) return;
    std::printf("memory (a sample every %ld events, %zu samples): private bytes, Lua heap of the plug-in\n",
                o_.memoryEvery, memory_.size());
    const MemorySample* highest = &memory_.front();
    for (const auto& m : memory_)
        if (m.privateBytes > highest->privateBytes) highest = &m;
    const std::pair<const char*, const MemorySample*> rows[] = {{"first", &memory_.front()},
                                                                  {"middle", &memory_[memory_.size() / 2]},
                                                                  {"last", &memory_.back()},
                                                                  {"highest", highest}};
    for (const auto& [name, m] : rows) {
        std::printf("  %-8s step %9ld, %8.1f s: %8.1f MB private", name, m->step, m->seconds,
                    static_cast<double>(m->privateBytes) / (1024.0 * 1024.0));
        if (m->luaKb >= 0)
            std::printf(", Lua heap %8.1f KB\n", m->luaKb);
        else
            std::printf(", no plug-in running\n");
    }
    double luaHighest = -1;
    for (const auto& m : memory_) luaHighest = std::max(luaHighest, m.luaKb);
    if (luaHighest >= 0) std::printf("  Lua heap at most %.1f KB\n", luaHighest);
}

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

// The plug-in connects to port 80 of the host its redirect file names.
bool listen_on_port_80(std::unique_ptr<scripted::Server>& server, std::string& address) {
    for (int n = 100; n < 200; ++n) {
        address = "127.0.0." + std::to_string(n);
        server = std::make_unique<scripted::Server>(address.c_str(), 80);
        if (server->ok()) return true;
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
    if (!listen_on_port_80(server, address) || !demo::write_redirect(game.string(), address, error)) {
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
        Driver driver(o, host, window, *server, replies, game);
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
