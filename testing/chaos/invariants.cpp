// The checks after every event (docs/chaos.md, "After every step it
// checks"): the host call's time, the script stack, the results text, the
// files the plug-in wrote, the results chain; a failed check is a fault with
// its step and seed, and every script error is recorded.
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "driver.h"
#include "results.h"

namespace chaos {

// Wall time is the property; the thread's processor time tells work from
// waiting. A call over the limit that also worked over it, or that waited
// so long no busy machine explains it (kBlockedFactor × the limit), is a
// fault; one that only waited for the processor is counted and reported
// (--strict-time makes every overrun a fault).

void Driver::timed(const char* call, const std::function<void()>& f) {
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

// Each time on the results screen reads as [-]MM:SS:HH (minutes two digits
// or more) or as the text for a time that cannot be shown.
void Driver::check_results_text() {
    static const std::regex time(
        R"((CheckPoint1|CheckPoint2|Finish) = (-?[0-9]{2,}:[0-9]{2}:[0-9]{2}|--:--:--))");
    for (const auto& c : host_.game.calls_named("WriteText")) {
        if (c.text.rfind("CheckPoint", 0) != 0 && c.text.rfind("Finish", 0) != 0) continue;
        if (!std::regex_match(c.text, time)) fault("results text \"" + c.text + "\"");
    }
}

void Driver::check(const std::string& what) {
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

// The results chain (results.h): every time given ends stored once under
// the player who drove it, kept on disk for that player or discarded by
// them; never stored under another player, never driven twice.
void Driver::check_results() {
    if (host_.object()) {
        // session|the plug-in's player name|rally|stage|time|car: the player
        // is the service's for that session, the plug-in's name for a
        // session the service never handed out (a cut login reply).
        for (const auto& g : parts(script("return chaos_drain_given()"))) {
            const auto bar = g.find('|');
            if (g.empty() || bar == std::string::npos) continue;
            chaos::StageTime t = chaos::stage_time(g.substr(bar + 1));
            const std::string player = replies_.player_of(g.substr(0, bar));
            if (!player.empty()) t.player = player;
            given_.push_back(t);
            if (std::getenv("GRN_CHAOS_TRACE_PLAY")) std::fprintf(stderr, "given %ld: %s\n", step_, t.text().c_str());
        }
        for (const auto& d : parts(script("return chaos_drain_discarded()")))
            if (!d.empty()) discarded_.push_back(chaos::stage_time(d));
    }
    check_players_view();
    if (given_.empty()) return;
    const auto stored = replies_.stored();
    repeats_ = 0;
    for (const auto& [key, s] : stored) repeats_ += s.repeats;
    std::set<std::string> forGood = replies_.refused_for_good();
    const auto closed = replies_.closed_rallies();
    for (const auto& g : given_)
        if (closed.count(g.rally)) forGood.insert(g.stage_key());
    tally_ = chaos::tally_results(given_, stored, chaos::kept_results(game_ / "grndata" / "results"), discarded_,
                                  forGood);
    for (const auto& g : tally_.lost) fault_once("a stage time was lost: player|rally|stage|time|car " + g);
    for (const auto& s : tally_.misfiled)
        fault_once("a stage time was stored under another player than its driver: player|rally|stage|time|car " + s);
    for (const auto& g : tally_.twice)
        fault_once("a stage was driven twice by its player (not discarded): player|rally|stage|time|car " + g);
}

// What the player can act on: the kept-times view lists every kept time of
// the logged-in player; a start held back by a kept time has one on disk
// that the player's view shows (the view's Send now or Discard).
void Driver::check_players_view() {
    if (!host_.object()) return;
    const std::string held = script("return chaos_start_held()");
    const bool viewing = current_dialog() == "Kept Times";
    if (held.empty() && !viewing) {
        held_.clear();
        return;
    }
    const auto kept = chaos::kept_results(game_ / "grndata" / "results");
    auto visible_to = [&](const std::string& player, const std::string& rally) {
        for (const auto& k : kept)
            if ((k.player == player || k.player.empty()) && (rally.empty() || k.rally == rally)) return true;
        return false;
    };
    if (!held.empty() && held != held_) {
        held_ = held;
        const auto bar = held.find('|');
        const std::string rally = held.substr(0, bar), player = held.substr(bar + 1);
        if (!visible_to(player, rally))
            fault("a rally start was held back by a kept time, and no kept time of rally " + rally + " is " +
                  player + "'s to send or discard");
    }
    if (viewing) {
        const auto shown = parts(script("return chaos_view()"));
        if (shown.empty() || shown[0].empty()) return;  // no session: the view asks for a login
        const std::set<std::string> rows(shown.begin() + 1, shown.end());
        for (const auto& k : kept)
            if (k.player == shown[0] && !rows.count(k.player + "|" + k.rally + "|" + k.stage + "|" + k.time))
                fault("a kept time of " + k.player + " is not in their kept-times view: " + k.text());
    }
}

void Driver::fault_once(const std::string& text) {
    if (reported_.insert(text).second) fault(text);
}

void Driver::fault(const std::string& text) {
    ++faults_;
    std::fprintf(stderr, "chaos: FAULT at step %ld (seed %llu): %s\n", step_, (unsigned long long)o_.seed,
                 text.c_str());
}

// Errors are told apart by where they were raised and the start of their
// message, up to a quoted text: texts from the service vary and would make
// every one distinct.
void Driver::record_alert(const std::string& traceback) {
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

}  // namespace chaos
