/*
 * Answers hotlap requests and fills an empty hotlaps table with demo times. A target without
 * "&_h=" goes to the open ranking view; the others must pass admit() first and are then told
 * apart, by the parameters present, as a result upload or a split comparison. The hotlaps table is
 * the shared state: uploads and seeding write it, the ranking and the splits read it. It keeps one
 * row per driver, car and stage, so a faster upload replaces the old row instead of adding one.
 */
#include "hotlaps.h"

#include <algorithm>

#include "accounts.h"
#include "demo_catalogue.h"
#include "rallies.h"
#include "requests.h"

namespace refservice {

namespace {

bool known_stage(long long id) {
    for (const demo::Stage& s : demo::stages())
        if (s.id == id) return true;
    return false;
}

// Car ids run from 0 to one less than the size of demo::kCars; the cast keeps the comparison
// signed.
bool known_car(long long id) { return id >= 0 && id < static_cast<long long>(demo::kCars.size()); }

// The stage's ranking, fastest first: one row per driver and car, the
// requester's rows marked (none for a view without a session).
std::string ranking_rows(Database& db, long long stage, const std::string& player) {
    // Driver and car break ties on time3, so equal times come out in the same order on each
    // request.
    Statement st(db,
                 "SELECT driver, car, time1, time2, time3 FROM hotlaps WHERE stage = ?1"
                 " ORDER BY time3, driver, car;");
    st.bind(1, stage);
    std::string body;
    long long pos = 0;
    while (st.row()) {
        const std::string driver = st.text(0);
        // A row reads like "3|1|Ann|5|78.4|157|238.25|": place, own-row mark, driver, car, three
        // times and a closing bar. The mark compares the stored name, before pipe_field() blanks
        // any bar or control character in it. Equal times still get different places.
        body += std::to_string(++pos) + "|" + (!player.empty() && driver == player ? "1" : "0") + "|" +
                text::pipe_field(driver) + "|" + std::to_string(st.integer(1)) + "|" + text::number(st.real(2)) +
                "|" + text::number(st.real(3)) + "|" + text::number(st.real(4)) + "|\n";
    }
    return body;
}

Response view(const Request& request, Context& context) {
    const Query q = parse_query(request.query);
    const auto stage = parse_id(get(q, "stageid"));
    if (!stage || !known_stage(*stage)) return refusal("No such stage");
    // Without a signature only these two keys are accepted, so an upload or split that lacks its
    // "&_h=" part is refused here rather than answered with a ranking.
    for (const auto& [key, value] : q)
        if (key != "sid" && key != "stageid") return refusal("Bad request signature");
    // A missing or unknown session is no error: the player becomes the empty string, and
    // ranking_rows() then marks no row.
    const auto sid = get(q, "sid");
    const auto who = sid ? session_player(context.db, *sid) : std::nullopt;
    return ok(ranking_rows(context.db, *stage, who.value_or("")));
}

Response split(Database& db, const std::string& player, long long stage, const Query& q) {
    const auto cp = parse_id(get(q, "cp"));
    const auto mine = parse_time(get(q, "time"));
    // This range check must come before the statement is chosen, because cp - 1 is the index into
    // kSql: cp 3 takes kSql[2], the finish times.
    if (!cp || *cp < 1 || *cp > 3) return refusal("Bad split request");
    if (!mine || *mine <= 0) return refusal("Bad time");
    // The column is picked from this fixed list, never from request text.
    static const char* const kSql[] = {
        "SELECT driver, MIN(time1) FROM hotlaps WHERE stage = ?1 AND driver <> ?2 GROUP BY driver ORDER BY 2, 1;",
        "SELECT driver, MIN(time2) FROM hotlaps WHERE stage = ?1 AND driver <> ?2 GROUP BY driver ORDER BY 2, 1;",
        "SELECT driver, MIN(time3) FROM hotlaps WHERE stage = ?1 AND driver <> ?2 GROUP BY driver ORDER BY 2, 1;",
    };
    // The table may hold several cars for one driver, so MIN with GROUP BY gives each rival a
    // single entry. The player's own rows are left out because the time of the current run is
    // passed to split_message() separately.
    Statement st(db, kSql[*cp - 1]);
    st.bind(1, stage).bind(2, player);
    std::vector<std::pair<std::string, double>> others;
    while (st.row()) others.emplace_back(st.text(0), st.real(1));
    return ok(split_message(static_cast<int>(*cp), std::move(others), player, *mine, kMinSplitRows));
}

// Kept only when it beats the driver's best with that car on that stage.
// The reply's first line says how the run went; the ranking follows.
Response result(Database& db, const std::string& player, long long stage, const Query& q) {
    const auto car = parse_id(get(q, "carid"));
    if (!car || !known_car(*car)) return refusal("No such car");
    const auto t1 = parse_time(get(q, "time1")), t2 = parse_time(get(q, "time2")), t3 = parse_time(get(q, "time3"));
    if (!t1 || !t2 || !t3 || *t3 <= 0) return refusal("Bad time");
    // Both checkpoint times count from the start, so neither may exceed the finish time; equal is
    // accepted.
    if (*t1 > *t3 || *t2 > *t3) return refusal("Bad time");
    Statement best(db, "SELECT time3 FROM hotlaps WHERE driver = ?1 AND car = ?2 AND stage = ?3;");
    best.bind(1, player).bind(2, *car).bind(3, stage);
    // The column may be read only when a row was found; the 0 stands in otherwise and is not used,
    // since had is tested first.
    const bool had = best.row();
    const double previous = had ? best.real(0) : 0;
    std::string first;
    // An equal time does not replace the stored one.
    if (!had || *t3 < previous) {
        // The conflict clause needs a unique key over driver, car and stage. It replaces all three
        // times together, so the stored checkpoints belong to the same run as the finish.
        Statement put(db,
                      "INSERT INTO hotlaps (driver, car, stage, time1, time2, time3) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                      " ON CONFLICT (driver, car, stage) DO UPDATE SET time1 = excluded.time1,"
                      " time2 = excluded.time2, time3 = excluded.time3;");
        put.bind(1, player).bind(2, *car).bind(3, stage).bind(4, *t1).bind(5, *t2).bind(6, *t3);
        if (!put.run()) return refusal("The service cannot store your time now");
        first = "New best time " + text::stage_time(*t3);
    } else {
        // With 250 s stored and a run of 251.5 s this reads "Your best stays 4:10.000 (this run
        // 4:11.500)".
        first = "Your best stays " + text::stage_time(previous) + " (this run " + text::stage_time(*t3) + ")";
    }
    return ok(first + "\n" + ranking_rows(db, stage, player));
}

}  // namespace

bool seed_demo_hotlaps(Database& db, std::string& error) {
    {
        // A single row of any origin is enough to skip seeding. The inner block ends this
        // statement before the transaction begins.
        Statement any(db, "SELECT 1 FROM hotlaps LIMIT 1;");
        if (any.row()) return true;
    }
    // Stages of every country and surface; reference times near the
    // catalogue's own.
    struct Seeded {
        int stage;
        double seconds;
    };
    static const Seeded kStages[] = {{20, 233}, {21, 252}, {41, 168}, {10, 255}, {32, 236}, {71, 93}};
    // The rows go in under one transaction; a failed insert returns before commit() and leaves
    // SQLite's message in error.
    Transaction tx(db);
    if (!tx.began()) {
        error = std::string("cannot seed the demo hotlaps: ") + sqlite3_errmsg(db.handle());
        return false;
    }
    Statement put(db, "INSERT INTO hotlaps (driver, car, stage, time1, time2, time3) VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    const auto& drivers = demo_drivers();
    for (const Seeded& s : kStages)
        for (std::size_t d = 0; d < drivers.size(); ++d) {
            const int di = static_cast<int>(d);
            // With a spread of 0.5 on stage 20, t3 is 233 * 1.02 = 237.66 s, t1 is 0.33 of that
            // (78.43) and t2 is 0.66 (156.86), which keeps the checkpoints in driving order.
            const double t3 = s.seconds * (0.96 + 0.12 * demo_spread(di, 1000, s.stage));
            const double t1 = t3 * (0.32 + 0.02 * demo_spread(di, 1001, s.stage));
            const double t2 = t3 * (0.65 + 0.02 * demo_spread(di, 1002, s.stage));
            // SQLite takes no new bindings on a statement that has been stepped until it is reset,
            // so this comes before the binds on every round.
            put.reset();
            put.bind(1, drivers[d]).bind(2, static_cast<long long>(d % demo::kCars.size())).bind(3, s.stage);
            put.bind(4, t1).bind(5, t2).bind(6, t3);
            if (!put.run()) {
                error = std::string("cannot seed the demo hotlaps: ") + sqlite3_errmsg(db.handle());
                return false;
            }
        }
    if (!tx.commit()) {
        error = std::string("cannot seed the demo hotlaps: ") + sqlite3_errmsg(db.handle());
        return false;
    }
    return true;
}

Response hotlap(const Request& request, Context& context) {
    if (request.target.find("&_h=") == std::string::npos) return view(request, context);
    Query q;
    std::string player;
    if (auto refused = admit(request, context, q, player)) return *refused;
    const auto stage = parse_id(get(q, "stageid"));
    if (!stage || !known_stage(*stage)) return refusal("No such stage");
    // time3 is tested first, so a request that carries both time3 and cp counts as a result.
    if (has(q, "time3")) return result(context.db, player, *stage, q);
    if (has(q, "cp")) return split(context.db, player, *stage, q);
    return refusal("Bad request");
}

}  // namespace refservice
