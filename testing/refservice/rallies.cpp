#include "rallies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "accounts.h"
#include "catalogue.h"
#include "options.h"
#include "requests.h"

namespace refservice {

namespace text {

std::string lua_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c == 127) {
            // Decimal escapes, three digits so that a digit after them stays a digit.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string pipe_field(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c == '|' || static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return out;
}

std::string number(double v) {
    char buf[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

std::string stage_time(double seconds) {
    const char* sign = seconds < 0 ? "-" : "";
    const double t = std::fabs(seconds);
    const double s = std::fmod(t, 60);
    const double m = (t - s) / 60;
    const double ms = std::fmod(s, 1);
    char buf[48];
    if (m > 0)
        std::snprintf(buf, sizeof buf, "%s%d:%.2d.%.3d", sign, static_cast<int>(m), static_cast<int>(s - ms),
                      static_cast<int>(ms * 1000));
    else
        std::snprintf(buf, sizeof buf, "%s%.2d.%.3d", sign, static_cast<int>(s - ms),
                      static_cast<int>(ms * 1000));
    return buf;
}

}  // namespace text

namespace {

// The client's tyre table: ids 0 (Tarmac Dry) to 6 (Snow).
constexpr long long kTyreCount = 7;
// The longest wear text and comment kept; the client sends far less.
constexpr std::size_t kMaxWearBytes = 4096;
constexpr std::size_t kMaxCommentBytes = 255;

std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
    return buf;
}

struct Rally {
    long long id = 0;
    std::string name, creator, description, open_time, close_time, password;
    long long damage = 0, legs = 1, stage_comment = 0;
    bool open() const {
        const std::string now = now_text();
        return open_time <= now && now < close_time;
    }
};

struct StageRow {
    long long no = 0, leg = 1, stage_id = 0, wetness = 1, wear = 1, tyre_change = 1, setup_change = 1;
    std::string name, wet_change, tyre;
};

struct Entry {
    bool exists = false;
    long long next = 1;
    std::optional<long long> car, tyre;
    std::string setup = "null", wear;
};

std::optional<Rally> load_rally(Database& db, long long id) {
    Statement st(db,
                 "SELECT name, creator, description, damage_id, num_legs, open_time, close_time, password,"
                 " stage_comment FROM rallies WHERE id = ?;");
    st.bind(1, id);
    if (!st.row()) return std::nullopt;
    Rally r;
    r.id = id;
    r.name = st.text(0);
    r.creator = st.text(1);
    r.description = st.text(2);
    r.damage = st.integer(3);
    r.legs = st.integer(4);
    r.open_time = st.text(5);
    r.close_time = st.text(6);
    r.password = st.text(7);
    r.stage_comment = st.integer(8);
    return r;
}

std::vector<StageRow> load_stages(Database& db, long long rally) {
    Statement st(db,
                 "SELECT stage_no, leg_no, stage_id, name, wetness, wear, wet_change, tyre, tyre_change,"
                 " setup_change FROM rally_stages WHERE rally_id = ? ORDER BY stage_no;");
    st.bind(1, rally);
    std::vector<StageRow> rows;
    while (st.row()) {
        StageRow s;
        s.no = st.integer(0);
        s.leg = st.integer(1);
        s.stage_id = st.integer(2);
        s.name = st.text(3);
        s.wetness = st.integer(4);
        s.wear = st.integer(5);
        s.wet_change = st.text(6);
        s.tyre = st.text(7);
        s.tyre_change = st.integer(8);
        s.setup_change = st.integer(9);
        rows.push_back(std::move(s));
    }
    return rows;
}

std::vector<long long> load_cargroups(Database& db, long long rally) {
    Statement st(db, "SELECT group_id FROM rally_cargroups WHERE rally_id = ? ORDER BY group_id;");
    st.bind(1, rally);
    std::vector<long long> groups;
    while (st.row()) groups.push_back(st.integer(0));
    return groups;
}

Entry load_entry(Database& db, long long rally, const std::string& driver) {
    Statement st(db, "SELECT next, car, tyre, setup, wear FROM entries WHERE rally_id = ? AND driver = ?;");
    st.bind(1, rally).bind(2, driver);
    Entry e;
    if (!st.row()) return e;
    e.exists = true;
    e.next = st.integer(0);
    if (!st.is_null(1)) e.car = st.integer(1);
    if (!st.is_null(2)) e.tyre = st.integer(2);
    e.setup = st.text(3);
    e.wear = st.text(4);
    return e;
}

long long results_of(Database& db, long long rally, const std::string& driver) {
    Statement st(db, "SELECT COUNT(*) FROM stage_times WHERE rally_id = ? AND driver = ?;");
    st.bind(1, rally).bind(2, driver);
    return st.row() ? st.integer(0) : 0;
}

// The first stage after the leg that `stage` belongs to.
long long leg_end(const std::vector<StageRow>& stages, long long stage) {
    const long long leg = stages[static_cast<std::size_t>(stage - 1)].leg;
    for (const StageRow& s : stages)
        if (s.no > stage && s.leg != leg) return s.no;
    return static_cast<long long>(stages.size()) + 1;
}

// One rally record: a Lua table constructor of named fields on one line.
class Record {
public:
    Record& field(const char* name, long long v) { return raw(name, std::to_string(v)); }
    Record& field(const char* name, const std::string& v) { return raw(name, text::lua_string(v)); }
    Record& field(const char* name, const std::optional<long long>& v) {
        return v ? field(name, *v) : field(name, std::string());
    }
    std::string line() const { return "{" + body_ + "}\n"; }

private:
    Record& raw(const char* name, const std::string& value) {
        if (!body_.empty()) body_ += ",";
        body_ += name;
        body_ += "=";
        body_ += value;
        return *this;
    }
    std::string body_;
};

std::string rally_record(const Rally& r, const std::vector<StageRow>& stages, long long start,
                         const Entry& e) {
    Record rec;
    rec.field("rally_id", r.id)
        .field("rally_name", r.name)
        .field("u_n", r.creator)
        .field("description", r.description)
        .field("damage_id", r.damage)
        .field("num_stages", static_cast<long long>(stages.size()))
        .field("password", r.password)
        .field("leg_no", stages[static_cast<std::size_t>(start - 1)].leg)
        .field("num_legs", r.legs)
        .field("open_time", r.open_time)
        .field("close_time", r.close_time)
        .field("start_st", start)
        .field("end_st", leg_end(stages, start))
        .field("prevcar", e.car)
        .field("prevtyre", e.tyre)
        .field("setup", e.setup)
        .field("wear", e.wear)
        .field("stage_comment", r.stage_comment);
    return rec.line();
}

// The open rallies, each as the player would enter it (continuing: false) or
// continue it (true). A rally the player has a result in is continued, never
// entered again: its stages are driven once.
std::string rally_list(Database& db, const std::string& player, bool continuing) {
    std::vector<long long> ids;
    {
        Statement st(db, "SELECT id FROM rallies ORDER BY id;");
        while (st.row()) ids.push_back(st.integer(0));
    }
    std::string body;
    for (long long id : ids) {
        const auto rally = load_rally(db, id);
        if (!rally || !rally->open()) continue;
        const auto stages = load_stages(db, id);
        if (stages.empty()) continue;
        const Entry entry = load_entry(db, id, player);
        const bool started = results_of(db, id, player) > 0;
        if (continuing != started) continue;
        if (!continuing) {
            body += rally_record(*rally, stages, 1, Entry{});
        } else if (entry.next <= static_cast<long long>(stages.size())) {
            body += rally_record(*rally, stages, entry.next, entry);
        }
    }
    return body;
}

std::string stage_rows(Database& db, long long rally) {
    std::string body;
    for (const StageRow& s : load_stages(db, rally)) {
        body += std::to_string(s.no) + "|" + std::to_string(s.stage_id) + "|" + text::pipe_field(s.name) +
                "|" + std::to_string(s.wetness) + "|" + std::to_string(s.wear) + "|" +
                text::pipe_field(s.wet_change) + "|" + std::to_string(s.leg) + "|" +
                text::pipe_field(s.tyre) + "|" + std::to_string(s.tyre_change) + "|" +
                std::to_string(s.setup_change) + "\n";
    }
    const auto groups = load_cargroups(db, rally);
    if (!groups.empty()) {
        body += "cargroups";
        for (long long g : groups) body += "|" + std::to_string(g);
        body += "\n";
    }
    return body;
}

// Result rows from a statement that yields driver, car, fields 5 and 6, the
// time ranked by (field 7) and the comment, already in ranking order.
std::string ranked_rows(Statement& st, const std::string& player) {
    std::string body;
    long long pos = 0;
    while (st.row()) {
        const std::string driver = st.text(0);
        body += std::to_string(++pos) + "|" + (driver == player ? "1" : "0") + "|" +
                text::pipe_field(driver) + "|" + std::to_string(st.integer(1)) + "|" +
                text::number(st.real(2)) + "|" + text::number(st.real(3)) + "|" + text::number(st.real(4)) +
                "|" + text::pipe_field(st.text(5)) + "\n";
    }
    return body;
}

std::string stage_results(Database& db, long long rally, long long stage, const std::string& player) {
    Statement st(db,
                 "SELECT driver, car, time1, time2, time3, comment FROM stage_times"
                 " WHERE rally_id = ? AND stage_no = ? ORDER BY time3, driver;");
    st.bind(1, rally).bind(2, stage);
    return ranked_rows(st, player);
}

// Standings after `stage`: every driver with a time on that stage, by the
// number of stages driven up to it (more first), then by their total. Field 5
// is the driver's time on that stage, field 6 the number of stages counted.
std::string standings(Database& db, long long rally, long long stage, const std::string& player) {
    Statement st(db,
                 "SELECT driver, MAX(CASE WHEN stage_no = ?2 THEN car END),"
                 " MAX(CASE WHEN stage_no = ?2 THEN time3 END), COUNT(*) AS driven, SUM(time3) AS total,"
                 " MAX(CASE WHEN stage_no = ?2 THEN comment END)"
                 " FROM stage_times WHERE rally_id = ?1 AND stage_no <= ?2 GROUP BY driver"
                 " HAVING SUM(stage_no = ?2) > 0 ORDER BY driven DESC, total, driver;");
    st.bind(1, rally).bind(2, stage);
    return ranked_rows(st, player);
}

// What every stage request names: a rally that exists and a stage of it.
struct Target {
    Rally rally;
    std::vector<StageRow> stages;
    long long stage = 0;
    const StageRow& row() const { return stages[static_cast<std::size_t>(stage - 1)]; }
};

std::optional<Response> find_target(Database& db, const Query& q, Target& t) {
    const auto id = parse_id(get(q, "rally_id"));
    const auto rally = id ? load_rally(db, *id) : std::nullopt;
    if (!rally) return refusal("No such rally");
    t.rally = *rally;
    t.stages = load_stages(db, rally->id);
    const auto stage = parse_id(get(q, "stage_no"));
    if (!stage || *stage < 1 || *stage > static_cast<long long>(t.stages.size()))
        return refusal("No such stage");
    t.stage = *stage;
    return std::nullopt;
}

// Car and tyre for a stage of the rally: a car of the catalogue in one of the
// rally's groups, the same car all rally long, a tyre of the tyre table, and
// the stage's own tyre where it prescribes one.
std::optional<Response> check_choice(Database& db, const Target& t, const Entry& entry, const char* car_key,
                                     const char* tyre_key, const Query& q) {
    const auto car = parse_id(get(q, car_key));
    if (!car || !car_exists(static_cast<int>(*car))) return refusal("Unknown car");
    const auto groups = load_cargroups(db, t.rally.id);
    if (!groups.empty() && std::none_of(groups.begin(), groups.end(), [&](long long g) {
            return car_in_group(static_cast<int>(*car), static_cast<int>(g));
        }))
        return refusal("This car is not allowed in this rally");
    if (t.stage > 1 && entry.car && *entry.car != *car)
        return refusal("The car cannot be changed during a rally");
    const auto tyre = parse_id(get(q, tyre_key));
    if (!tyre || *tyre >= kTyreCount) return refusal("Unknown tyre");
    if (!t.row().tyre.empty() && t.row().tyre != std::to_string(*tyre))
        return refusal("This stage prescribes its tyres");
    // A stage that allows no tyre change is driven on the tyres of the stage
    // before (the first report of the rally sets them).
    if (t.row().tyre.empty() && t.row().tyre_change == 0 && entry.tyre && *entry.tyre != *tyre)
        return refusal("The tyres cannot be changed before this stage");
    return std::nullopt;
}

// A stage that allows no setup change is driven with the setup of the stage
// before: its digest, or "null" (the default setup) before any.
std::optional<Response> check_setup(const Target& t, const Entry& entry, const std::string& setup) {
    if (t.row().setup_change == 0 && setup != entry.setup)
        return refusal("The setup cannot be changed before this stage");
    return std::nullopt;
}

// Whether the player may report or finish this stage now, with this car and
// tyre: the rally open, the stage the player's next, the choice allowed.
std::optional<Response> may_drive(Database& db, const Target& t, const std::string& player,
                                  const char* car_key, const char* tyre_key, const Query& q) {
    if (!t.rally.open()) return refusal("This rally is closed");
    const Entry entry = load_entry(db, t.rally.id, player);
    if (entry.next != t.stage) return refusal("You are not on this stage");
    return check_choice(db, t, entry, car_key, tyre_key, q);
}

bool ensure_entry(Database& db, long long rally, const std::string& driver) {
    Statement st(db, "INSERT OR IGNORE INTO entries (rally_id, driver) VALUES (?, ?);");
    st.bind(1, rally).bind(2, driver);
    return st.run();
}

// stage_progress -1 (first frame) or 0 (the host's stage start, with
// false_start 1 after a false start). The client does not read the reply.
// Either may come first, or only one of them: a stage counts as started
// once, by whichever report names it first.
Response stage_report(Database& db, const std::string& player, const Query& q) {
    Target t;
    if (auto refused = find_target(db, q, t)) return *refused;
    const auto progress = get(q, "stage_progress");
    if (progress != "-1" && progress != "0") return refusal("Bad stage report");
    if (auto refused = may_drive(db, t, player, "car_id", "tyre_id", q)) return *refused;
    Transaction tx(db);
    Statement st(
        db,
        "UPDATE entries SET starts = starts + (on_stage IS NOT ?3), on_stage = ?3, car = ?4, tyre = ?5,"
        " false_starts = false_starts + ?6 WHERE rally_id = ?1 AND driver = ?2;");
    st.bind(1, t.rally.id)
        .bind(2, player)
        .bind(3, t.stage)
        .bind(4, *parse_id(get(q, "car_id")))
        .bind(5, *parse_id(get(q, "tyre_id")))
        .bind(6, get(q, "false_start") == "1" ? 1 : 0);
    if (!tx.began() || !ensure_entry(db, t.rally.id, player) || !st.run() || !tx.commit())
        return refusal("The service cannot store this now");
    return ok("1\n");
}

// time1 / time2 (checkpoints 1 and 2) or time with cp = 3 (the finish): the
// player's place among the stored times of that stage and checkpoint, then
// `split_pos` rows of the ranking around it. split_class "true" compares
// with drivers of the same car only.
Response split_ranking(Database& db, const std::string& player, const Query& q) {
    Target t;
    if (auto refused = find_target(db, q, t)) return *refused;
    int cp = 0;
    std::optional<std::string> given;
    if (has(q, "time1")) {
        cp = 1;
        given = get(q, "time1");
    } else if (has(q, "time2")) {
        cp = 2;
        given = get(q, "time2");
    } else if (get(q, "cp") == "3") {
        cp = 3;
        given = get(q, "time");
    } else {
        return refusal("Bad split request");
    }
    const auto mine = parse_time(given);
    if (!mine || *mine <= 0) return refusal("Bad time");
    const Entry entry = load_entry(db, t.rally.id, player);
    // The finish split may come after the upload that moved the player on.
    if (t.stage > entry.next) return refusal("You are not on this stage");
    const long long rows =
        std::clamp(parse_id(get(q, "split_pos")).value_or(kMinSplitRows), kMinSplitRows, kMaxSplitRows);
    const bool same_car = get(q, "split_class") == "true" && entry.car;

    // The column is picked from this fixed list, never from request text.
    static const char* const kSql[] = {
        "SELECT driver, time1 FROM stage_times WHERE rally_id = ?1 AND stage_no = ?2 AND driver <> ?3"
        " AND time1 > 0 AND (?4 < 0 OR car = ?4) ORDER BY time1, driver;",
        "SELECT driver, time2 FROM stage_times WHERE rally_id = ?1 AND stage_no = ?2 AND driver <> ?3"
        " AND time2 > 0 AND (?4 < 0 OR car = ?4) ORDER BY time2, driver;",
        "SELECT driver, time3 FROM stage_times WHERE rally_id = ?1 AND stage_no = ?2 AND driver <> ?3"
        " AND (?4 < 0 OR car = ?4) ORDER BY time3, driver;",
    };
    Statement st(db, kSql[cp - 1]);
    st.bind(1, t.rally.id).bind(2, t.stage).bind(3, player).bind(4, same_car ? *entry.car : -1LL);
    std::vector<std::pair<std::string, double>> ranking;
    while (st.row()) ranking.emplace_back(st.text(0), st.real(1));
    return ok(split_message(cp, std::move(ranking), player, *mine, rows));
}

// An upload answered as stored, written down as it came.
void note_upload(Database& db, const Target& t, const std::string& player, double time3, const char* outcome) {
    Statement st(db,
                 "INSERT INTO uploads_received (rally_id, driver, stage_no, time3, outcome, received)"
                 " VALUES (?, ?, ?, ?, ?, strftime('%s', 'now'));");
    st.bind(1, t.rally.id).bind(2, player).bind(3, t.stage).bind(4, time3).bind(5, std::string(outcome));
    st.run();
}

// The finish: `_time1`, `_time2`, `time3`, `_car_id`, `_tyre_id`, `wear`,
// `setup`. Stored once; the same upload again (a retry after a lost reply) is
// answered as the first one was.
Response upload_result(Database& db, const std::string& player, const Query& q) {
    Target t;
    if (auto refused = find_target(db, q, t)) return *refused;
    const auto t1 = parse_time(get(q, "_time1"));
    const auto t2 = parse_time(get(q, "_time2"));
    const auto t3 = parse_time(get(q, "time3"));
    if (!t1 || !t2 || !t3 || *t3 <= 0 || *t1 > *t3 || *t2 > *t3) return refusal("Bad time");
    const auto car = parse_id(get(q, "_car_id"));
    const auto tyre = parse_id(get(q, "_tyre_id"));
    const std::string setup = get(q, "setup").value_or("null");
    const bool digest = setup.size() == 32 && std::all_of(setup.begin(), setup.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        });
    if (setup != "null" && !digest) return refusal("Bad setup digest");
    const std::string wear = get(q, "wear").value_or("");
    if (wear.size() > kMaxWearBytes) return refusal("Bad tyre wear");

    {
        Statement st(db,
                     "SELECT car, tyre, time1, time2, time3 FROM stage_times"
                     " WHERE rally_id = ? AND driver = ? AND stage_no = ?;");
        st.bind(1, t.rally.id).bind(2, player).bind(3, t.stage);
        if (st.row()) {
            const bool same = car && tyre && st.integer(0) == *car && st.integer(1) == *tyre &&
                              st.real(2) == *t1 && st.real(3) == *t2 && st.real(4) == *t3;
            if (!same) return refusal("Your result for this stage is stored already");
            note_upload(db, t, player, *t3, "repeat");
            return ok(stage_results(db, t.rally.id, t.stage, player));
        }
    }
    if (auto refused = may_drive(db, t, player, "_car_id", "_tyre_id", q)) return *refused;
    if (auto refused = check_setup(t, load_entry(db, t.rally.id, player), setup)) return *refused;

    Transaction tx(db);
    Statement insert(
        db,
        "INSERT INTO stage_times (rally_id, driver, stage_no, car, tyre, time1, time2, time3, uploaded)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, strftime('%s', 'now'));");
    insert.bind(1, t.rally.id).bind(2, player).bind(3, t.stage).bind(4, *car).bind(5, *tyre);
    insert.bind(6, *t1).bind(7, *t2).bind(8, *t3);
    Statement advance(db,
                      "UPDATE entries SET next = ?3 + 1, car = ?4, tyre = ?5, setup = ?6, wear = ?7,"
                      " on_stage = NULL WHERE rally_id = ?1 AND driver = ?2;");
    advance.bind(1, t.rally.id).bind(2, player).bind(3, t.stage).bind(4, *car).bind(5, *tyre);
    advance.bind(6, setup).bind(7, wear);
    if (!tx.began() || !ensure_entry(db, t.rally.id, player) || !insert.run() || !advance.run() ||
        !tx.commit())
        return refusal("The service cannot store this now");
    note_upload(db, t, player, *t3, "stored");
    return ok(stage_results(db, t.rally.id, t.stage, player));
}

Response stage_comment(Database& db, const std::string& player, const Query& q) {
    Target t;
    if (auto refused = find_target(db, q, t)) return *refused;
    const std::string comment = get(q, "comment").value_or("");
    if (comment.size() > kMaxCommentBytes) return refusal("Comment too long");
    Statement st(db,
                 "UPDATE stage_times SET comment = ? WHERE rally_id = ? AND driver = ? AND stage_no = ?;");
    st.bind(1, comment).bind(2, t.rally.id).bind(3, player).bind(4, t.stage);
    if (!st.run()) return refusal("The service cannot store this now");
    if (sqlite3_changes(db.handle()) == 0) return refusal("You have no result on this stage");
    return ok(standings(db, t.rally.id, t.stage, player));
}

Response show_standings(Database& db, const std::string& player, const Query& q) {
    Target t;
    if (auto refused = find_target(db, q, t)) return *refused;
    return ok(standings(db, t.rally.id, t.stage, player));
}

// Signature first (keyed with the client's version text, which the service
// publishes), then the session: the player is who the session says.
}  // namespace

Response rally(const Request& request, Context& context) {
    Query q;
    std::string player;
    if (auto refused = admit(request, context, q, player)) return *refused;
    Database& db = context.db;
    // The client's parameters come in whatever order its table yields them:
    // the kind of request is told by which of them are present.
    if (has(q, "rally")) {
        const auto id = parse_id(get(q, "rally"));
        if (!id || !load_rally(db, *id)) return refusal("No such rally");
        return ok(stage_rows(db, *id));
    }
    if (has(q, "stage_progress")) return stage_report(db, player, q);
    if (has(q, "time3")) return upload_result(db, player, q);
    if (has(q, "time1") || has(q, "time2") || has(q, "cp")) return split_ranking(db, player, q);
    if (has(q, "comment")) return stage_comment(db, player, q);
    if (has(q, "accum")) return show_standings(db, player, q);
    if (has(q, "rally_id")) return refusal("Bad request");
    return ok(rally_list(db, player, false));
}

Response rally_continue(const Request& request, Context& context) {
    Query q;
    std::string player;
    if (auto refused = admit(request, context, q, player)) return *refused;
    return ok(rally_list(context.db, player, true));
}

}  // namespace refservice
