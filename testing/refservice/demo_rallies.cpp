// The demo rallies the service starts with: an open one-leg rally, a two-leg
// rally with car groups and stage comments, a rally behind a password, and a
// field of drivers with times in each, so that lists, splits and standings
// have rows to show. Everything is derived from fixed numbers: every start
// seeds the same rallies, drivers and times.
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "config_file.h"
#include "demo_catalogue.h"
#include "hash/md5.h"
#include "rallies.h"

namespace refservice {

namespace {

// One stage of a seeded rally. All but base_seconds are stored in rally_stages, whose checks want
// leg at least 1 and wetness and wear from 1 to 3. A `tyre` that is not empty must be a number,
// because seed() parses it.
struct DemoStage {
    int stage_id;  // of the demo catalogue, so the client's stage checks pass
    int leg, wetness, wear;
    std::string_view wet_change, tyre;
    int tyre_change, setup_change;
    double base_seconds;  // what a mid-field driver takes
};

// The numbers must fit together, as seed() indexes with them: `drivers` at most the size of
// kDrivers, and stages_driven, plus one if anyone is ahead, at most the number of stages. `stages`
// must not be empty and is in leg order, since the last one's leg becomes the number of legs.
struct DemoRally {
    std::string_view name, description;
    int damage_id;
    bool password;  // behind the setting demo_rally_password
    int stage_comment;
    std::vector<int> cargroups;
    std::vector<DemoStage> stages;
    int drivers;        // how many of kDrivers have entered
    int stages_driven;  // by every one of them ...
    int ahead;          // ... and by this many of them one stage more
};

constexpr std::string_view kCreator = "gravelrunner";
constexpr std::string_view kOpen = "2026-01-01 00:00:00";
constexpr std::string_view kClose = "2036-12-31 20:00:00";

// The seeded field. None of them has an account: they cannot log in.
constexpr std::array<std::string_view, 24> kDrivers{
    "Aalto",   "Berger", "Castillo", "Dahl",      "Eklund", "Ferreira", "Gallo",    "Hansen",
    "Ivanova", "Jarvi",  "Kowalski", "Lindqvist", "Moreau", "Nieminen", "Oliveira", "Petrov",
    "Quist",   "Rossi",  "Sandberg", "Tamm",      "Ueda",   "Virtanen", "Weber",    "Young"};

// Built on the first call. Rally ids are positions in this list counted from 1, and they feed
// spread(), so reordering the rallies changes ids and times alike.
const std::vector<DemoRally>& demo_rallies() {
    static const std::vector<DemoRally> kRallies{
        {"Autumn Sprint",
         "Three quick stages, one leg, open to all.",
         3,
         false,
         0,
         {},
         {{10, 1, 1, 2, "0", "", 1, 1, 190.0},
          {21, 1, 2, 2, "50", "", 1, 1, 245.0},
          {41, 1, 1, 3, "0", "", 1, 1, 310.0}},
         24,
         3,
         0},
        {"Two Day Classic",
         "Two legs; Default group cars; a comment after each stage.",
         2,
         false,
         1,
         {1},
         {{31, 1, 1, 1, "0", "", 1, 1, 150.0},
          {52, 1, 3, 2, "100", "", 1, 0, 280.0},
          {62, 2, 1, 2, "0", "3", 0, 1, 265.0},
          {14, 2, 2, 3, "50", "", 1, 1, 200.0}},
         22,
         2,
         12},
        {"Club Night",
         "Members only: ask the organiser for the password.",
         1,
         true,
         0,
         {},
         {{71, 1, 1, 1, "0", "", 1, 1, 120.0}, {22, 1, 2, 2, "0", "", 1, 1, 230.0}},
         20,
         1,
         0},
    };
    return kRallies;
}

// A fixed pseudo-random number in [0, 1) for (driver, rally, stage).
double spread(int driver, int rally, int stage) {
    // Each number is mixed in by xor and multiplication, so the order of the three matters.
    // Unsigned arithmetic wraps by definition, which keeps the result repeatable.
    unsigned x = 2166136261u;
    for (int v : {driver, rally, stage}) x = (x ^ static_cast<unsigned>(v)) * 16777619u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    // One of 100000 steps, so the largest result is 0.99999.
    return (x % 100000u) / 100000.0;
}

// Rounds to thousandths of a second: 61.23456 becomes 61.235.
double millis(double seconds) { return std::round(seconds * 1000) / 1000; }

std::string_view stage_name(int stage_id) {
    for (const demo::Stage& s : demo::stages())
        if (s.id == stage_id) return s.name;
    // An unknown id gives a null view, which binds as SQL NULL; the NOT NULL name column then
    // refuses the stage and seeding fails.
    return {};
}

// Runs inside the transaction of seed_demo_rallies and stops at the first insert that fails,
// leaving the rollback to it. `error` is set here only for the missing password; for a failed
// insert the caller fills it in.
bool seed(Database& db, const ConfigFile& config, std::string& error) {
    const std::string password = config.get("demo_rally_password");
    if (password.empty()) {
        error = "the settings name no demo_rally_password";
        return false;
    }
    Statement rally_st(db,
                       "INSERT INTO rallies (id, name, creator, description, damage_id, num_legs, open_time,"
                       " close_time, password, stage_comment) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    Statement group_st(db, "INSERT INTO rally_cargroups (rally_id, group_id) VALUES (?, ?);");
    Statement stage_st(
        db,
        "INSERT INTO rally_stages (rally_id, stage_no, leg_no, stage_id, name, wetness, wear,"
        " wet_change, tyre, tyre_change, setup_change) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    Statement entry_st(db,
                       "INSERT INTO entries (rally_id, driver, next, car, tyre, setup, wear)"
                       " VALUES (?, ?, ?, ?, ?, 'null', '');");
    Statement time_st(db,
                      "INSERT INTO stage_times (rally_id, driver, stage_no, car, tyre, time1, time2, time3,"
                      " comment, uploaded) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0);");
    // The reset lets the same prepared statement be bound and run for the next row. Old bindings
    // survive it, so every insert below binds all its parameters again.
    auto done = [&](Statement& st) {
        const bool ran = st.run();
        st.reset();
        return ran;
    };

    int id = 0;
    for (const DemoRally& r : demo_rallies()) {
        ++id;
        const int legs = r.stages.back().leg;
        rally_st.bind(1, id).bind(2, r.name).bind(3, kCreator).bind(4, r.description).bind(5, r.damage_id);
        rally_st.bind(6, legs).bind(7, kOpen).bind(8, kClose);
        // The password is stored as its MD5, and a rally open to all gets empty text.
        rally_st.bind(9, r.password ? grn::hash::md5_hex(password) : std::string()).bind(10, r.stage_comment);
        if (!done(rally_st)) return false;
        for (int g : r.cargroups)
            if (!done(group_st.bind(1, id).bind(2, g))) return false;
        int no = 0;
        for (const DemoStage& s : r.stages) {
            stage_st.bind(1, id)
                .bind(2, ++no)
                .bind(3, s.leg)
                .bind(4, s.stage_id)
                .bind(5, stage_name(s.stage_id));
            stage_st.bind(6, s.wetness).bind(7, s.wear).bind(8, s.wet_change).bind(9, s.tyre);
            stage_st.bind(10, s.tyre_change).bind(11, s.setup_change);
            if (!done(stage_st)) return false;
        }
        for (int d = 0; d < r.drivers; ++d) {
            // Drivers take the cars in turn, starting over at the end of the list.
            const int car = d % static_cast<int>(demo::kCars.size());
            // In "Two Day Classic" 2 stages are driven and 12 drivers are ahead: driver 0 has
            // three results and goes to stage 4 next, driver 12 has two and goes to stage 3.
            const int driven = r.stages_driven + (d < r.ahead ? 1 : 0);
            // `next` is one past the last driven stage; in "Autumn Sprint" it is 4 although there
            // are three stages, which marks the rally as finished.
            entry_st.bind(1, id).bind(2, kDrivers[static_cast<std::size_t>(d)]).bind(3, driven + 1);
            entry_st.bind(4, car).bind(5, 3);
            // The entry is written before its times, whose rows refer to it by rally and driver.
            if (!done(entry_st)) return false;
            // A steady pace for each driver plus a little luck on each stage.
            const double pace = 0.94 + 0.12 * spread(d, id, 0);
            for (int st = 1; st <= driven; ++st) {
                const DemoStage& s = r.stages[static_cast<std::size_t>(st - 1)];
                // Pace lies from 0.94 to just under 1.06 and luck adds less than 0.03, so a base
                // of 190 seconds gives 178.6 to about 207.1. Pace uses stage 0 in spread(), which
                // no real stage has, as they count from 1.
                const double finish = millis(s.base_seconds * (pace + 0.03 * spread(d, id, st)));
                // A stage that names a tyre overrides the entry's own, which is 3.
                const int tyre = s.tyre.empty() ? 3 : std::stoi(std::string(s.tyre));
                // Drivers 0, 3, 6 and so on leave a comment, in rallies that ask for one.
                const std::string comment =
                    r.stage_comment && d % 3 == 0 ? "Clean run, stage " + std::to_string(st) : std::string();
                time_st.bind(1, id).bind(2, kDrivers[static_cast<std::size_t>(d)]).bind(3, st).bind(4, car);
                // Both splits are shares of the finish, so the three times rise: 200 seconds gives
                // 68 and 134.
                time_st.bind(5, tyre).bind(6, millis(finish * 0.34)).bind(7, millis(finish * 0.67));
                time_st.bind(8, finish).bind(9, comment);
                if (!done(time_st)) return false;
            }
        }
    }
    return true;
}

}  // namespace

const std::array<std::string_view, 24>& demo_drivers() { return kDrivers; }

// The same formula the rallies use, so equal arguments give the same number here as there.
double demo_spread(int driver, int group, int stage) { return spread(driver, group, stage); }

bool seed_demo_rallies(Database& db, const ConfigFile& config, std::string& error) {
    {
        // One rally of any kind is enough to skip seeding, so later starts add nothing. The braces
        // finalize the query before the transaction begins.
        Statement any(db, "SELECT 1 FROM rallies LIMIT 1;");
        if (any.row()) return true;
    }
    Transaction tx(db);
    // Leaving without a commit rolls everything back. A half-seeded database would otherwise hold
    // a rally and be skipped by the check above at the next start.
    if (!tx.began() || !seed(db, config, error) || !tx.commit()) {
        // Keeps the reason seed() gave, if any. SQLite's message is read now, before the
        // destructor of `tx` runs its ROLLBACK and can replace it.
        if (error.empty())
            error = std::string("cannot seed the demo rallies: ") + sqlite3_errmsg(db.handle());
        return false;
    }
    return true;
}

}  // namespace refservice
