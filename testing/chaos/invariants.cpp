// The checks after every event (docs/chaos.md, "After every step it
// checks"): the host call's time, the script stack, the results text, the
// files the plug-in wrote, the results chain; a failed check is a fault with
// its step and seed, and every script error is recorded.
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

// The results chain: every result the plug-in was given is stored at the
// service with its time, or kept on disk to be sent again; never lost.
// (The service writes one row per stage: an identical upload again is
// answered without a new row, another one for a stored stage refused.)
void Driver::check_results() {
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
