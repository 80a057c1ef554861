#include "replies.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "demo_catalogue.h"
#include "demo_game.h"

namespace chaos {

namespace {

enum class Form {
    valid,
    truncated,
    html,
    refusal,
    empty,
    huge,
    lying_length,
    slow,
    closed_early,
    garbage,
    status
};

// Every request but those below: a valid reply about a third of the time.
const Weighted<Form> kForms[] = {
    {Form::valid, "valid", 30},    {Form::truncated, "truncated", 8},
    {Form::html, "html", 6},       {Form::refusal, "refusal", 8},
    {Form::empty, "empty", 2},     {Form::huge, "huge", 2},
    {Form::lying_length, "lying length", 4}, {Form::slow, "slow", 6},
    {Form::closed_early, "closed early", 6}, {Form::garbage, "garbage", 5},
    {Form::status, "error status", 5},
};
// What a start needs (the version, the catalogues, the login, the rally and
// stage lists, the packages): valid three times in four, the rest drawn from
// kForms, so that starts get through often and every error path is still hit.
constexpr unsigned kStartPathValidPercent = 75;
// A stage result's upload: stored and answered about half the time, and every
// way a real service or the way to it answers otherwise.
const Weighted<Form> kUploadForms[] = {
    {Form::valid, "valid", 40},         {Form::slow, "slow", 8},
    {Form::truncated, "truncated", 6},  {Form::closed_early, "closed early", 8},
    {Form::html, "html", 6},            {Form::empty, "empty", 6},
    {Form::refusal, "refusal", 5},      {Form::status, "error status", 5},
    {Form::garbage, "garbage", 3},      {Form::lying_length, "lying length", 3},
};
// Of the uploads that would be stored, so many in a thousand find the rally
// closed just then, and so many a stage the service moved the player past.
constexpr unsigned kClosesPerMille = 25, kMovedOnPerMille = 25;

// Takes the second word of the request line: "GET /a?b=1 HTTP/1.0" gives "/a?b=1". A line end also
// stops it, so a request without a protocol version works. With no space at all the path is empty,
// and valid_body then falls through to record lines.
std::string request_path(const std::string& request) {
    const auto start = request.find(' ');
    if (start == std::string::npos) return "";
    const auto end = request.find_first_of(" \r\n", start + 1);
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

bool has(const std::string& path, const char* what) { return path.find(what) != std::string::npos; }

std::string hex(Rng& rng, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += digits[below(rng, 16)];
    return s;
}

bool is_upload(const std::string& path) { return has(path, "rally.php?") && has(path, "time3="); }

bool is_start_path(const std::string& path) {
    return has(path, ".ver") || has(path, "plugin/data/") || has(path, "cars.php") || has(path, "carmodels.php") ||
           has(path, "cargroups.php") || has(path, "car_group_map.php") || has(path, "login") ||
           ((has(path, "rally.php?") || has(path, "rally_cont.php?")) && !has(path, "stage_no="));
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The car catalogues as the service has them: the demo cars, whose packages
// it serves and whose digests the plug-in's table holds (one time in six an
// odd one: a car whose digest no package matches, a car without one).
std::string cars_json(Rng& rng, bool models) {
    if (chance(rng, 16)) {
        return models ? R"([{"id":1,"name":"Model","path":"m1","file":"m1"},{"id":2,"name":"Z\u00fc","path":"m2"}])"
                      : R"([{"id":1,"name":"Car one","carmodel_id":1,"hash":"00"},{"id":7,"name":"Seven","carmodel_id":2}])";
    }
    std::string out = "[";
    for (std::size_t i = 0; i < demo::kCars.size(); ++i) {
        const auto& c = demo::kCars[i];
        if (i) out += ",";
        const std::string id = std::to_string(i);
        out += models ? "{\"id\":" + id + ",\"name\":" + quoted(demo::kCarNames[i]) + ",\"path\":" +
                            quoted(c.model_path) + ",\"filename\":" + quoted(c.model_file) + ",\"fallback\":0}"
                      : "{\"id\":" + id + ",\"name\":" + quoted(demo::kCarNames[i]) + ",\"path\":" + quoted(c.path) +
                            ",\"carmodel_id\":" + id + ",\"box\":" + std::to_string(i % 4) + "}";
    }
    return out + "]";
}

// The result rows of a stage, the player's own second.
constexpr char kStageRows[] = "1|0|Leader|5|10|20|100|\n2|1|Me|3|11|22|101.5|nice\n";

std::string ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// Returns the decoded value of one query parameter, or an empty string if it is absent. Only %XX
// escapes are decoded; a '+' stays as it is, and so does an escape cut off at the end, such as
// "%4".
std::string query_value(const std::string& path, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = 0;
    while ((at = path.find(key, at)) != std::string::npos) {
        // The name must follow '?' or '&'. Looking for "id" in "?rally_id=7&id=3" skips the match
        // inside "rally_id" and yields 3.
        if (at > 0 && (path[at - 1] == '&' || path[at - 1] == '?')) break;
        at += key.size();
    }
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    const std::string raw = path.substr(start, path.find('&', start) - start);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// The session a request carries right after the "?", and its player.
std::string ReplyForms::session_player(const std::string& path) {
    const auto q = path.find('?');
    if (q == std::string::npos) return "";
    const auto found = sessions_.find(path.substr(q + 1, path.find('&', q) - q - 1));
    return found == sessions_.end() ? "" : found->second;
}

// The first stage of the rally the player has neither stored nor been moved
// past; past the last when none is left.
int ReplyForms::next_stage(const std::string& player, int rally) {
    int n = 1;
    for (; n <= kRallyStages; ++n) {
        const std::string key = player + "|" + std::to_string(rally) + "|" + std::to_string(n);
        if (!stored_.count(key) && !forGood_.count(key)) break;
    }
    return n;
}

// One to three open rallies the player has not finished, each where the
// player stands in it: the leg and the stage to start from. The ids are
// drawn from 200, so two players meet in one rally now and then.
std::string ReplyForms::rally_list(const std::string& player) {
    std::string body;
    const int wanted = 1 + static_cast<int>(below(rng_, 3));
    // The player's rallies under way first, six lists in ten: a player goes
    // on with a rally begun (after the game was closed, say) more often
    // than a rally of 200 drawn again would.
    std::vector<int> begun;
    for (const auto& key : entered_)
        if (key.compare(0, player.size() + 1, player + "|") == 0) begun.push_back(std::atoi(key.c_str() + player.size() + 1));
    const int first = !begun.empty() && chance(rng_, 60) ? begun[below(rng_, begun.size())] : 0;
    for (int tries = 0, listed = 0; listed < wanted && tries < 10; ++tries) {
        const int id = tries == 0 && first ? first : 7 + static_cast<int>(below(rng_, 200));
        if (rallies_[id].closed) continue;
        const int next = next_stage(player, id);
        if (next > kRallyStages) continue;
        const bool first_leg = next <= 2;
        body += "{rally_id=" + std::to_string(id) +
                ",rally_name=\"Chaos\",u_n=\"x\",description=\"\",damage_id=3,num_stages=" +
                std::to_string(kRallyStages) + ",password=\"\",leg_no=" + (first_leg ? "1" : "2") +
                ",num_legs=2,open_time=\"2026-01-01 00:00:00\",close_time=\"2036-01-01 00:00:00\",start_st=" +
                std::to_string(next) + ",end_st=" + (first_leg ? "3" : "4") +
                ",prevcar=\"\",prevtyre=\"\",setup=\"null\",wear=\"\",stage_comment=" +
                std::to_string(below(rng_, 2)) + "}\n";
        ++listed;
    }
    return body.empty() ? "1\n" : body;
}

// A body the plug-in takes as a good answer to `path`.
std::string ReplyForms::valid_body(const std::string& path) {
    // The packages the demo service serves (physics, cars, models).
    const auto data = path.find("plugin/data/");
    if (data != std::string::npos && !has(path, ".ver")) {
        const std::string name = path.substr(data + 12, path.find('?') - std::min(path.find('?'), data + 12));
        if (const demo::Package* p = demo::find_package(name)) return p->bytes;
    }
    if (has(path, ".ver")) return chance(rng_, 80) ? "0.40.1460\n" : "";
    if (has(path, "cargroups.php")) return R"([{"id":1,"name":"Default"},{"id":2,"name":"Group B \u00e9"}])";
    if (has(path, "car_group_map.php")) {
        std::string map = "[";
        for (std::size_t i = 0; i < demo::kCars.size(); ++i)
            map += (i ? "," : "") + std::string("{\"group_id\":1,\"car_id\":") + std::to_string(i) + "}";
        return map + ",{\"group_id\":2,\"car_id\":3}]";
    }
    if (has(path, "carmodels.php")) return cars_json(rng_, true);
    if (has(path, "cars.php")) return cars_json(rng_, false);
    if (has(path, "login")) {
        // No account has an empty name: a real service refuses that login.
        const std::string name = query_value(path, "name");
        if (name.empty()) return "0 Bad login\n";
        const std::string session = "sid=" + hex(rng_, 32);
        sessions_[session] = name;
        ++logins_[name];
        return "1\nWelcome\n" + session + "\n";
    }
    // Online rallies: the player's rallies, their stage lists, result rows
    // for the rest (standings, a start's report, an upload's answer).
    if (has(path, "rally.php?") || has(path, "rally_cont.php?")) {
        if (has(path, "&rally=")) return "1|21|Falstone|1|1|0||||1\n2|10|Kaihuavaara|3|3|100||6|0|0\n3|21|Falstone|1|2|0|||1|1\n";
        if (!has(path, "stage_no=")) return rally_list(session_player(path));
        // A start's report or an upload: the player has begun that rally.
        if (has(path, "stage_progress=") || has(path, "time3=")) {
            const std::string player = session_player(path);
            if (!player.empty()) entered_.insert(player + "|" + query_value(path, "rally_id"));
        }
        return kStageRows;
    }
    // Record lines as the service sends them (read as data, never run).
    std::string body = "1\n";
    const long lines = static_cast<long>(below(rng_, 6));
    for (long i = 0; i < lines; ++i)
        body +=
            "{ id = " + std::to_string(below(rng_, 100)) + ", name = \"rec " + std::to_string(i) + "\" }\n";
    return body;
}

// A stage result as the service takes it, for the session's player: a closed
// rally, a stage the player is not on, another time for a stored stage are
// refused for what they are; an upload that `reaches` the store is stored,
// and the same one again answered without a new row. False with the reply's
// body in `refusal` when the service refuses.
bool ReplyForms::upload(const std::string& path, bool reaches, std::string& refusal) {
    const std::string player = session_player(path);
    const int rally = std::atoi(query_value(path, "rally_id").c_str());
    const int stage = std::atoi(query_value(path, "stage_no").c_str());
    const std::string key = player + "|" + std::to_string(rally) + "|" + std::to_string(stage);
    auto refuse = [&](const char* kind, const char* text) {
        ++refusals_[kind];
        refusal = std::string("0 ") + text + "\n";
        return false;
    };
    if (player.empty()) return refuse("no session", "You are not logged in");
    if (rallies_[rally].closed) return refuse("closed rally", "This rally is closed");
    if (forGood_.count(key)) return refuse("not on this stage", "You are not on this stage");
    const std::string time3 = query_value(path, "time3"), car = query_value(path, "_car_id");
    auto found = stored_.find(key);
    if (found != stored_.end()) {
        if (found->second.time != time3 || found->second.car != car)
            return refuse("stored already", "Your result for this stage is stored already");
        if (reaches) ++found->second.repeats;
        return true;
    }
    if (stage != next_stage(player, rally)) {
        forGood_.insert(key);
        return refuse("not on this stage", "You are not on this stage");
    }
    if (!reaches) return true;
    const auto draw = below(rng_, 1000);
    if (draw < kClosesPerMille) {
        rallies_[rally].closed = true;
        for (int n = 1; n <= kRallyStages; ++n)
            forGood_.insert(player + "|" + std::to_string(rally) + "|" + std::to_string(n));
        return refuse("closed rally", "This rally is closed");
    }
    if (draw < kClosesPerMille + kMovedOnPerMille) {
        forGood_.insert(key);
        return refuse("not on this stage", "You are not on this stage");
    }
    stored_[key] = StoredRow{time3, car, 0};
    return true;
}

scripted::Reply ReplyForms::answer(const std::string& request) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string path = request_path(request);
    const bool uploading = is_upload(path);
    const auto& form = uploading ? draw(kUploadForms, rng_)
                       : is_start_path(path) && chance(rng_, kStartPathValidPercent) ? kForms[0]
                                                                                      : draw(kForms, rng_);
    ++counts_[form.name];
    if (std::getenv("GRN_CHAOS_TRACE_REPLIES"))
        std::fprintf(stderr, "reply %s: %s\n", form.name, path.c_str());
    if (uploading) {
        // The request reaches the store with every form that delivered it;
        // the form then decides what becomes of the reply (closed early or
        // truncated: stored, and the client does not know).
        const bool reaches = form.kind == Form::valid || form.kind == Form::slow || form.kind == Form::truncated ||
                             form.kind == Form::closed_early || form.kind == Form::lying_length ||
                             // an odd status line on the way back (some read as 200: "HTTP/1.0 200")
                             form.kind == Form::status ||
                             // a page or nothing from something on the way, before or after the store
                             ((form.kind == Form::html || form.kind == Form::empty) && chance(rng_, 50));
        std::string refusal;
        if (!upload(path, reaches, refusal)) return scripted::Reply(ok(refusal));
        if (form.kind == Form::closed_early) ++refusals_["reply lost after storing"];
        if (form.kind == Form::html) ++refusals_["HTML page, status 200"];
        if (form.kind == Form::empty) ++refusals_["empty body"];
    }
    const std::string good = ok(valid_body(path));
    switch (form.kind) {
        case Form::valid:
            return scripted::Reply(chance(rng_, 20) ? "HTTP/1.0 200 OK\n\n" + valid_body(path) : good);
        case Form::truncated:
            return scripted::Reply(good.substr(0, below(rng_, good.size())));
        case Form::html:
            return scripted::Reply(
                ok("<html><head><title>502 Bad Gateway</title></head>\n<body>oops</body></html>\n"));
        case Form::refusal:
            return scripted::Reply(ok("0 The service refuses: " + std::to_string(below(rng_, 1000)) + "\n"));
        case Form::empty:
            return scripted::Reply(ok(""));
        case Form::huge: {
            // Lines of a record body, a megabyte or two of them.
            std::string body = "1\n";
            const std::string line = "{ id = 1, name = \"" + std::string(200, 'x') + "\" }\n";
            while (body.size() < (1u << 20) + below(rng_, 1u << 20)) body += line;
            return scripted::Reply(ok(body));
        }
        case Form::lying_length: {
            const char* lengths[] = {"4294967295", "4294967296", "99999999999999999999",
                                     "-1",         "2147483648", "abc"};
            return scripted::Reply(
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::string(lengths[below(rng_, 6)]) + "\r\n\r\n" +
                valid_body(path));
        }
        case Form::slow: {
            scripted::Reply r;
            r.pause(static_cast<int>(below(rng_, 400)));
            // In 10 to 60 pieces whatever the size (a package is megabytes):
            // the server answers one connection at a time.
            const std::size_t pieces = 10 + below(rng_, 51);
            r.send_pieces(good, std::max<std::size_t>(8, good.size() / pieces),
                          static_cast<int>(below(rng_, 20)));
            return r;
        }
        case Form::closed_early: {
            scripted::Reply r;
            if (chance(rng_, 50)) r.send(good.substr(0, below(rng_, 20)));
            return r;
        }
        case Form::garbage:
            return scripted::Reply(chance(rng_, 50) ? random_bytes(rng_, below(rng_, 600))
                                                    : ok(random_bytes(rng_, below(rng_, 600))));
        case Form::status: {
            const char* lines[] = {"HTTP/1.0 404 Not Found", "HTTP/1.1 500 Internal Server Error",
                                   "HTTP/1.0 200",           "HTTP/1.0 2000 OK",
                                   "HTTP/9.9 200 OK",        "HTTP/1.0 302 Found\r\nLocation: /x"};
            return scripted::Reply(std::string(lines[below(rng_, 6)]) + "\r\n\r\n" + valid_body(path));
        }
    }
    return scripted::Reply(good);
}

// Returns a copy made under the lock, so the caller can read it while requests are still being
// answered.
std::map<std::string, long> ReplyForms::counts() {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
}

std::map<std::string, long> ReplyForms::refusals() {
    std::lock_guard<std::mutex> guard(lock_);
    return refusals_;
}

std::string ReplyForms::player_of(const std::string& session) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = sessions_.find(session);
    return found == sessions_.end() ? "" : found->second;
}

std::map<std::string, long> ReplyForms::logins() {
    std::lock_guard<std::mutex> guard(lock_);
    return logins_;
}

std::map<std::string, StoredRow> ReplyForms::stored() {
    std::lock_guard<std::mutex> guard(lock_);
    return stored_;
}

std::set<std::string> ReplyForms::refused_for_good() {
    std::lock_guard<std::mutex> guard(lock_);
    return forGood_;
}

std::set<std::string> ReplyForms::closed_rallies() {
    std::lock_guard<std::mutex> guard(lock_);
    std::set<std::string> out;
    for (const auto& [id, r] : rallies_)
        if (r.closed) out.insert(std::to_string(id));
    return out;
}

}  // namespace chaos
