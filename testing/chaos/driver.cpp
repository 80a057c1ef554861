// The plug-in under the driver: loaded, started and stopped as the game
// does it, its script asked through the test queries, and one step of the
// run (an event, then the checks).
#include <cstdio>

#include "driver.h"
#include "host_memory.h"
#include "player.h"

namespace chaos {

Driver::Driver(const Options& o, testhost::PluginHost& host, platform::testing::GameWindow& window,
               std::unique_ptr<scripted::Server>& server, const std::string& address, chaos::ReplyForms& replies,
               const fs::path& game)
    : o_(o),
      rng_(o.seed),
      host_(host),
      window_(window),
      server_(server),
      address_(address),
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

Driver::~Driver() {
    stopWatch_ = true;
    if (watchdog_.joinable()) watchdog_.join();
}

// A host call that never returns shows no time: after kHangSeconds the
// run ends with the seed and the last events, as a crash does.
void Driver::watch_for_hangs() {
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
bool Driver::start() {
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
    // The player the walk plays, and what it records for the results
    // check (player.h).
    script(kPlayerScript);
    // The key hook needs the window subclassed; the plug-in's thread does it.
    for (int i = 0; i < 300 && !window_.subclassed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

// One event and the checks after it; false when a check failed.
bool Driver::step(long n) {
    step_ = n;
    const long faultsBefore = faults_;
    dialog_ = host_.object() ? current_dialog() : "";
    if (!host_.object()) stagePhase_ = StagePhase::none;
    const auto& ev = draw_event();
    ++eventCounts_[ev.name];
    host_.game.clear();
    window_.hostReceived.clear();
    std::string what = ev.name;
    if (!server_ && step_ >= serviceBackAt_) stop_or_start_service(true);
    if (!host_.object() && ev.kind != Event::folder_change && ev.kind != Event::wait &&
        ev.kind != Event::service) {
        what = "restart (none running)";
        restart();
    } else {
        what = perform(ev, what);
    }
    remember(what);
    check(what);
    return faults_ == faultsBefore;
}

void Driver::restart() {
    stagePhase_ = StagePhase::none;
    ++restarts_;
    if (host_.object()) timed("destroy", [&] { host_.destroy(); });
    for (int i = 0; i < 5 && !start(); ++i) ++declined_;
}

std::string Driver::current_dialog() {
    return script("return gui_stack and gui_stack.curr and gui_stack.curr.title");
}

std::string Driver::script(const std::string& code) {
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

bool Driver::decodes_as_table(const std::string& path) {
    if (!host_.object()) return true;  // nothing to ask; the next start reads it
    std::string escaped;
    for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return script("local f = io.open('" + escaped +
                  "', 'rb') if not f then return 'missing' end "
                  "local s = f:read('*all') f:close() "
                  "local ok, v = pcall(Json.Decode, s) return ok and type(v) == 'table' and 'yes' or "
                  "'no'") == "yes";
}

void Driver::remember(const std::string& what) {
    last_.push_back(std::to_string(step_) + ": " + what);
    if (last_.size() > 25) last_.pop_front();
}

}  // namespace chaos
