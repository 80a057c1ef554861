/*
 * Turns the query of a signed client request into checked values and builds the ranking text for a
 * checkpoint. admit fills the query map and the player's name; get then pulls single parameters
 * from that map in the optional form parse_id and parse_time take, so a missing parameter and a
 * malformed one both end as nullopt.
 */
#include "requests.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "accounts.h"
#include "options.h"
#include "rallies.h"

namespace refservice {

std::optional<std::string> get(const Query& q, const char* key) {
    auto it = q.find(key);
    if (it == q.end()) return std::nullopt;
    return it->second;
}

bool has(const Query& q, const char* key) { return q.count(key) != 0; }

std::optional<long long> parse_id(const std::optional<std::string>& s) {
    if (!s || s->empty() || s->size() > 9) return std::nullopt;
    long long v = 0;
    for (char c : *s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<double> parse_time(const std::optional<std::string>& s) {
    if (!s || s->empty() || s->size() > 32) return std::nullopt;
    std::size_t i = 0;
    const std::string& t = *s;
    auto digits = [&] {
        std::size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > from;
    };
    bool whole = digits();
    bool fraction = false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        fraction = digits();
    }
    // "5", "5." and ".5" all pass; a lone "." has no digits on either side and fails.
    if (!whole && !fraction) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    // The scan above has already kept out the spaces, signs, hex and "nan" that strtod would
    // accept. A huge exponent such as 1e999 still gets here and becomes infinity, which isfinite
    // refuses.
    const double v = std::strtod(t.c_str(), nullptr);
    if (!std::isfinite(v) || v < 0 || v > kMaxStageSeconds) return std::nullopt;
    return v;
}

// An empty result means admitted. player is written only then, while q is already filled when the
// session is refused.
std::optional<Response> admit(const Request& request, Context& context, Query& q, std::string& player) {
    if (!signature_holds(request, context.options.version)) return refusal("Bad request signature");
    q = parse_query(request.query);
    const auto sid = get(q, "sid");
    const auto who = sid ? session_player(context.db, *sid) : std::nullopt;
    if (!who) return refusal("User not logged in");
    player = *who;
    return std::nullopt;
}

std::string split_message(int cp, std::vector<std::pair<std::string, double>> ranking, const std::string& player,
                          double mine, long long rows) {
    // Needs ranking sorted fastest first. upper_bound puts the player behind equal times: 60
    // against 58, 60, 61 gives own = 2, shown as 3/4.
    const auto at = std::upper_bound(ranking.begin(), ranking.end(), mine,
                                     [](double v, const auto& row) { return v < row.second; });
    const std::size_t own = static_cast<std::size_t>(at - ranking.begin());
    ranking.insert(at, {player, mine});

    const std::string label = cp == 3 ? "Finish" : "Split " + std::to_string(cp);
    std::string body = label + ": " + std::to_string(own + 1) + "/" + std::to_string(ranking.size());
    body += own == 0 ? " fastest\n" : " +" + text::stage_time(mine - ranking[0].second) + "\n";
    const std::size_t count = std::min(ranking.size(), static_cast<std::size_t>(rows));
    // Centres the rows on the player, then pulls the window back from the end of the list: with 10
    // entries, 5 rows and own = 9, first is 7, cut to 5, so places 6 to 10 are listed.
    std::size_t first = own >= count / 2 ? own - count / 2 : 0;
    first = std::min(first, ranking.size() - count);
    for (std::size_t i = first; i < first + count; ++i) {
        const double gap = ranking[i].second - mine;
        body += std::to_string(i + 1) + ". " + text::pipe_field(ranking[i].first) + " " +
                text::stage_time(ranking[i].second);
        if (i != own) body += std::string(" ") + (gap < 0 ? "" : "+") + text::stage_time(gap);
        body += "\n";
    }
    return body;
}

}  // namespace refservice
