// The summary printed at the end of a run and the memory curve sampled
// during it (docs/chaos.md, "Memory").
#include <cstdio>
#include <cstdlib>

#include "driver.h"

namespace chaos {

// A long run's memory curve: the process's private bytes and the Lua
// heap of the plug-in of the moment (restarts begin it anew), to the
// summary and, when asked, a CSV file line by line (a crash keeps it).
void Driver::sample_memory(long step, double seconds) {
    // The -1 stands for no Lua reading: it stays when no plug-in is loaded or the script returns
    // nothing, and report_memory() tests for it.
    MemorySample m{step, seconds, platform::testing::private_bytes(), -1};
    if (host_.object()) {
        // Lua's count is already in kilobytes, and script() hands it back as text, hence strtod.
        const std::string kb = script("return collectgarbage('count')");
        if (!kb.empty()) m.luaKb = std::strtod(kb.c_str(), nullptr);
    }
    memory_.push_back(m);
    // The file is opened at the first sample and stays open across restarts of the plug-in, so the
    // header is written once and the curve is continuous. trunc drops the contents of an earlier
    // run.
    if (!o_.memoryCsv.empty()) {
        if (!csv_.is_open()) {
            csv_.open(o_.memoryCsv, std::ios::trunc);
            csv_ << "step,seconds,private_kb,lua_kb\n";
        }
        // std::endl flushes each row; with '\n' the last rows would still be in the buffer when
        // the process dies. lua_kb is -1 in rows without a plug-in.
        csv_ << m.step << ',' << m.seconds << ',' << m.privateBytes / 1024 << ',' << m.luaKb << std::endl;
    }
}

// Goes to standard error, apart from the summary that report() prints on standard output.
void Driver::print_last_events() const {
    std::fprintf(stderr, "chaos: seed %llu, step %ld; the last events:\n", (unsigned long long)o_.seed,
                 step_);
    for (const auto& e : last_) std::fprintf(stderr, "  %s\n", e.c_str());
}

// Reads only what the run has gathered. tally_ is not worked out here, so it must be filled before
// the call, or the results line shows counts that do not match given_.
void Driver::report(double seconds, long steps) const {
    std::printf("chaos: seed %llu, %ld events in %.1f s, %zu requests answered, %ld starts (%ld declined)\n",
                (unsigned long long)o_.seed, steps, seconds, served(), starts_, declined_);
    std::printf("replays saved: %ld\nevents:", g_replaysSaved);
    for (const auto& [name, n] : eventCounts_) std::printf(" %s %ld;", name.c_str(), n);
    std::printf("\nreplies:");
    for (const auto& [name, n] : replies_.counts()) std::printf(" %s %ld;", name.c_str(), n);
    std::printf("\nsteps ended on each dialog:");
    for (const auto& [title, n] : dialogs_) std::printf(" \"%s\" %ld;", title.c_str(), n);
    // The reason may be an empty text; the *why test below then leaves out the space before it as
    // well.
    const char* why = o_.timeFactorGiven ? "(--time-factor)" : kBuildFactorWhy;
    std::printf(
        "\nhost calls (limit %.0f ms x %.1f%s%s): worst start-up %.1f ms (not limited: it waits for the "
        "service)\n",
        o_.limitMs, o_.timeFactor, *why ? " " : "", why, startWorstMs_);
    for (const auto& [name, t] : times_)
        std::printf("  %-15s %8ld calls, worst %7.2f ms (processor %7.2f ms), %ld over the limit\n",
                    name.c_str(), t.calls, t.worstMs, t.worstCpuMs, t.over);
    // The hang threshold is scaled by the same factor as the limit, so both move together on a
    // slow build.
    if (o_.timeReported)
        std::printf("host calls over the time limit: %ld, reported, not failed (each on standard error); a call "
                    "over %.0f ms would have failed the run as a hang\n",
                    reportedOverruns_, o_.hangMs * o_.timeFactor);
    // The threshold is half the scaled limit: a limit of 100 ms with a factor of 3 gives 150 ms.
    std::printf("worker steps over %.0f ms of processor time: %ld (each on standard error)\n",
                o_.limitMs * o_.timeFactor / 2, slowSteps_);
    std::printf("script errors that reached _ALERT: %zu distinct\n", alerts_.size());
    // Repeats of an error share one entry, so the step, seed and traceback shown are those of its
    // first occurrence and count tells how often it came.
    for (const auto& [key, a] : alerts_) {
        std::printf("  %6ld x  %s\n          first at step %ld of seed %llu:\n", a.count, key.c_str(), a.step,
                    (unsigned long long)a.seed);
        std::string indented = "          " + a.traceback;
        // Each newline becomes a newline and ten spaces, 11 characters, and the search resumes
        // after them; resuming at the same place would find the new newline again and never end.
        // With "a\nb" the newline is at 11 after the first indent, and the search goes on at 22,
        // the "b".
        for (std::size_t at = 0; (at = indented.find('\n', at)) != std::string::npos; at += 11)
            indented.replace(at, 1, "\n          ");
        std::printf("%s\n", indented.c_str());
    }
    // The points cover only the closings perform() made where chaos_at_a_point() named one.
    // Restarts drawn at random or from a stuck plan name no point, so the points can add up to
    // less than the total.
    std::printf("restarts of the game %ld (at a point: ", restarts_);
    for (const auto& [point, n] : pointRestarts_) std::printf("%s %ld; ", point.c_str(), n);
    std::printf("); service stopped %ld times\nthe player's plans:", serviceStops_);
    for (const auto& [plan, n] : plans_) std::printf(" %s %ld;", plan.c_str(), n);
    std::printf("\nlogins answered with a session:");
    for (const auto& [player, n] : replies_.logins()) std::printf(" %s %ld;", player.c_str(), n);
    std::printf("\nstage uploads refused or answered with nothing to read, by kind:");
    for (const auto& [kind, n] : replies_.refusals()) std::printf(" %s %ld;", kind.c_str(), n);
    const auto& t = tally_;
    // The rate is guarded against a run of zero seconds; 30 results in 120 s print as 15.00 a
    // minute. Refused for good is a part of kept, and misfiled and driven twice can overlap the
    // other counts, so the figures are not meant to be summed.
    std::printf("\nstages handed to the game %ld; rally results given %zu (%.2f a minute): stored %ld, kept on disk "
                "%ld (of them refused for good, in the player's view: %ld), discarded by their player %ld, lost %zu, "
                "misfiled %zu, driven twice %zu; sent again after it was stored %ld (answered without a second "
                "row)\n",
                stagesHanded_, given_.size(), seconds > 0 ? given_.size() * 60.0 / seconds : 0.0, t.stored, t.kept,
                t.keptForGood, t.discarded, t.lost.size(), t.misfiled.size(), t.twice.size(), repeats_);
    report_memory();
    std::printf("faults: %ld\n", faults_);
}

// The first, middle and last samples and the highest: a curve that still
// climbs in its second half is a finding (docs/chaos.md, "Memory").
void Driver::report_memory() const {
    // front(), back() and the middle index below need at least one sample.
    if (memory_.empty()) return;
    std::printf("memory (a sample every %ld events, %zu samples): private bytes, Lua heap of the plug-in\n",
                o_.memoryEvery, memory_.size());
    // The strict comparison keeps the earliest of equal peaks.
    const MemorySample* highest = &memory_.front();
    for (const auto& m : memory_)
        if (m.privateBytes > highest->privateBytes) highest = &m;
    // The middle is taken by position, not by time: index 2 of 5 samples, and with 2 samples it is
    // the last. The pointers stay valid because nothing is added to memory_ here.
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
    // Searched apart from the highest row, since the Lua heap can peak at another sample than the
    // private bytes. Starting at -1 leaves the line out when no sample has a Lua reading.
    double luaHighest = -1;
    for (const auto& m : memory_) luaHighest = std::max(luaHighest, m.luaKb);
    if (luaHighest >= 0) std::printf("  Lua heap at most %.1f KB\n", luaHighest);
}

}  // namespace chaos
