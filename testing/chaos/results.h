#pragma once
// The results chain check of the chaos driver. Every time the game reported
// for a rally stage while a player was logged in (the player who drove it,
// the rally, the stage, the time, the car) must end in one of these:
// - stored exactly once at the service under that player, with that time and
//   that car;
// - kept on disk for that player (grndata\results\, the file naming that
//   player, or no player: a file of an earlier version, which the kept-times
//   view shows to whoever is logged in), so the view shows it to them;
// - discarded by that player in the kept-times view.
// Anything else is lost. A time stored under another player than the one who
// drove it is misfiled, and a stage given twice by one player (unless the
// player discarded the first) was driven twice: the service held it, or
// should have, and let the player drive it again.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace chaos {

// A rally stage's time as the game reported it, or as a file or the service
// holds it. `player` is the login name.
struct StageTime {
    std::string player, rally, stage, time, car;
    std::string stage_key() const { return player + "|" + rally + "|" + stage; }
    std::string text() const { return player + "|" + rally + "|" + stage + "|" + time + "|" + car; }
    bool operator<(const StageTime& o) const { return text() < o.text(); }
    bool operator==(const StageTime& o) const { return text() == o.text(); }
};

// Splits player|rally|stage|time|car (missing fields empty).
inline StageTime stage_time(const std::string& text) {
    std::string f[5];
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const auto bar = i < 4 ? text.find('|', at) : std::string::npos;
        f[i] = text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return StageTime{f[0], f[1], f[2], f[3], f[4]};
}

// The kept results in a folder (grndata\results\), as the files hold them.
inline std::vector<StageTime> kept_results(const std::filesystem::path& folder) {
    static const std::regex field(R"re((player|rally_id|stage_no|time3|_car_id)="([^"]*)")re");
    std::vector<StageTime> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".txt") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::map<std::string, std::string> f;
        for (std::sregex_iterator m(text.begin(), text.end(), field), e; m != e; ++m) f[(*m)[1]] = (*m)[2];
        out.push_back(StageTime{f["player"], f["rally_id"], f["stage_no"], f["time3"], f["_car_id"]});
    }
    return out;
}

// What the service stored for one player's rally stage.
struct StoredRow {
    std::string time, car;
    long repeats = 0;  // the same upload again, answered without a second row
};

struct ResultsTally {
    long stored = 0, kept = 0, discarded = 0;
    long keptForGood = 0;                // kept, and the service will never take it (shown in the view)
    std::vector<std::string> lost;       // each given time neither stored, kept nor discarded
    std::vector<std::string> misfiled;   // a stored row that is another player's given time
    std::vector<std::string> twice;      // a player's stage given again without a discard
};

// `given`: each time reported; `stored`: the service's rows by
// player|rally|stage; `kept`: the files; `discarded`: the times their
// players discarded; `forGood`: the player|rally|stage keys the service
// refuses for good (a closed rally, a stage the player is not on).
inline ResultsTally tally_results(const std::vector<StageTime>& given,
                                  const std::map<std::string, StoredRow>& stored,
                                  const std::vector<StageTime>& kept,
                                  const std::vector<StageTime>& discarded = {},
                                  const std::set<std::string>& forGood = {}) {
    ResultsTally t;
    auto has_time = [](const std::vector<StageTime>& list, const StageTime& g, bool anyPlayer) {
        for (const auto& k : list)
            if ((k.player == g.player || (anyPlayer && k.player.empty())) && k.rally == g.rally &&
                k.stage == g.stage && k.time == g.time)
                return true;
        return false;
    };
    std::map<std::string, long> givenPerStage, discardsPerStage;
    for (const auto& d : discarded) ++discardsPerStage[d.stage_key()];
    for (const auto& g : given) {
        const auto s = stored.find(g.stage_key());
        if (s != stored.end() && s->second.time == g.time && s->second.car == g.car) {
            ++t.stored;
        } else if (has_time(kept, g, true)) {
            ++t.kept;
            t.keptForGood += forGood.count(g.stage_key()) > 0;
        } else if (has_time(discarded, g, false)) {
            ++t.discarded;
        } else {
            t.lost.push_back(g.text());
        }
        if (++givenPerStage[g.stage_key()] > 1 + discardsPerStage[g.stage_key()])
            t.twice.push_back(g.text());
    }
    for (const auto& [key, row] : stored) {
        const StageTime s = stage_time(key + "|" + row.time + "|" + row.car);
        bool own = false, others = false;
        for (const auto& g : given) {
            if (g.rally != s.rally || g.stage != s.stage || g.time != s.time) continue;
            (g.player == s.player ? own : others) = true;
        }
        if (others && !own) t.misfiled.push_back(s.text());
    }
    return t;
}

}  // namespace chaos
