#pragma once
// The chaos driver's state and its parts, each in a file of its own:
// the walk (walk.cpp: what the game does next), the checks after each event
// (invariants.cpp), the summary and the memory curve (summary.cpp), the
// plug-in's starts and the step (driver.cpp), the run's loop (main.cpp). The
// service's replies are replies.cpp, the folder's changes folder.cpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "folder.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "replies.h"
#include "results.h"
#include "scripted_server.h"
#include "weighted.h"

namespace chaos {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
    restart,
    play,              // the player's next key (player.h)
    restart_at_point,  // the game closed while a time waits for its upload, a kept time is sent, a start prepares
    service            // the scripted service stopped, or started again
};

// A stage the plug-in handed to the game (StartStage) runs as the game runs
// it (walk.cpp).
enum class StagePhase { none, loading, driving, finished };

// How many replays the results screen had saved (the game's routine, walk.cpp).
extern long g_replaysSaved;
void TESTHOST_MEMBER save_replay(void*, const char*, std::uint32_t, std::uint32_t, int);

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
           std::unique_ptr<scripted::Server>& server, const std::string& address, chaos::ReplyForms& replies,
           const fs::path& game);
    ~Driver();

    bool ready() const { return frameHook_ && stackTop_ && run_; }

    // A host call that never returns shows no time: after kHangSeconds the
    // run ends with the seed and the last events, as a crash does.
    void watch_for_hangs();
    // Starts the plug-in as the game does; false when it declined.
    bool start();
    // One event and the checks after it; false when a check failed.
    bool step(long n);
    void restart();

    void report(double seconds, long steps) const;
    void report_memory() const;
    void sample_memory(long step, double seconds);
    void print_last_events() const;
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

    // walk.cpp
    const chaos::Weighted<Event>& draw_event();
    bool plausible();
    std::string perform(const chaos::Weighted<Event>& ev, std::string what);
    std::string play();
    void new_plan(const char* plan = nullptr);
    std::string press(const std::string& action);
    void stop_or_start_service(bool start);
    std::size_t served() const;

    // invariants.cpp
    void timed(const char* call, const std::function<void()>& f);
    void check_results_text();
    void check(const std::string& what);
    void check_results();
    void check_players_view();
    void fault_once(const std::string& text);
    void fault(const std::string& text);
    void record_alert(const std::string& traceback);

    // driver.cpp
    std::string current_dialog();
    std::string script(const std::string& code);
    bool decodes_as_table(const std::string& path);
    void remember(const std::string& what);

    const Options& o_;
    chaos::Rng rng_;
    testhost::PluginHost& host_;
    platform::testing::GameWindow& window_;
    std::unique_ptr<scripted::Server>& server_;
    std::string address_;
    std::size_t servedBefore_ = 0;   // by the servers stopped so far
    long serviceBackAt_ = -1;         // while stopped: the step it starts again
    long serviceStops_ = 0;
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
    // The walk's stretches: the player's (kPlayingEvents) and random ones
    // (kEvents), each some steps long; the player's plan and name.
    bool playing_ = false;
    bool preparing_ = false;      // a start being prepared in the player's stretch
    long closePreparingAt_ = -1;  // the step its game is closed at, if it is
    long stretchLeft_ = 0;
    std::string plan_ = "drive";
    int who_ = 0;
    long planSteps_ = 0;
    std::map<std::string, long> plans_, pointRestarts_;
    long restarts_ = 0;
    std::vector<chaos::StageTime> given_, discarded_;  // each time given, each one its player discarded
    chaos::ResultsTally tally_;
    long repeats_ = 0;
    std::set<std::string> reported_;  // faults of the results chain, each said once
    std::string held_;                 // the start held back by a kept time, as last seen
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

}  // namespace chaos
