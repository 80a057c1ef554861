// The reference service's online rallies, asked as the client asks them and
// read as the client reads them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config_file.h"
#include "database.h"
#include "demo_catalogue.h"
#include "hash/md5.h"
#include "http/server_address.h"
#include "options.h"
#include "platform/process.h"
#include "rallies.h"
#include "rally_client.h"
#include "service.h"

using namespace rallytest;
namespace fs = std::filesystem;

namespace {

// Runs the reference service in this process on its own SQLite file and checks both its replies to
// signed rally requests and the rows they leave. A test calls start first: it adds players, starts
// the service, points the exchange at its port and logs the demo player in, whose session then
// goes into the requests. Replies are read by the client's Lua readers, while execute and count
// reach the database through connections of their own. Stage order, car and tyre rules carry over
// from one request to the next, so the order of calls within a test matters.
constexpr char kPlayerPassword[] = "pw-rival";

class RallyService : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(config_.load(refservice::default_config_path(), error)) << error;
        db_path_ = (fs::temp_directory_path() /
                    ("grn_rallies_" + std::to_string(platform::current_process_id()) + ".db"))
                       .string();
        // Removes what an earlier process with the same id may have left, so the demo data is
        // seeded afresh; removing a file that does not exist is no error.
        fs::remove(db_path_);
    }

    void TearDown() override {
        // The service stops before its database file is deleted, and the exchange is reset so that
        // a later test does not inherit this port.
        service_.stop();
        grn::http::reset_server();
        fs::remove(db_path_);
    }

    // Players besides the demo player, with kPlayerPassword; then the service.
    void start(const std::vector<std::string>& players = {"rival"}, refservice::Options options = {}) {
        std::string error;
        {
            // The inner block ends the fixture's transaction and connection before the service
            // opens the same file. The players are inserted in one transaction, so they appear
            // together or not at all.
            refservice::Database db;
            ASSERT_TRUE(db.open(db_path_, error)) << error;
            refservice::Transaction tx(db);
            for (const auto& name : players) {
                refservice::Statement st(db, "INSERT INTO users (name, passkey) VALUES (?, ?);");
                // The stored passkey is the MD5 text of the password. log_in signs its request
                // with that same digest, so the two sides must derive it alike.
                st.bind(1, name).bind(2, grn::hash::md5_hex(kPlayerPassword));
                ASSERT_TRUE(st.run()) << name;
            }
            ASSERT_TRUE(tx.commit());
        }
        options.db = db_path_;
        ASSERT_TRUE(service_.start(options, error)) << error;
        grn::http::set_server("127.0.0.1", service_.port());
        demo_ = log_in(config_.get("demo_user"), grn::hash::md5_hex(config_.get("demo_password")));
        // log_in gives an empty string when the login is refused or the exchange fails; rfind at
        // position 0 is a test for the prefix.
        ASSERT_EQ(demo_.rfind("sid=", 0), 0u);
    }

    // script + "?" + sess [+ "&" + urlencode(params)], signed with the client's key.
    std::vector<std::string> ask(const std::string& sess, const Params& params = {},
                                 const std::string& script = "rally.php") {
        // The query is complete before signed_path appends the digest, because the digest covers
        // everything in front of it. Without parameters no "&" is added, which is the plain
        // request for the list.
        std::string uri = script + "?" + sess;
        if (!params.empty()) uri += "&" + client_.urlencode(params);
        return fetch_lines(signed_path(uri, kClientVersion));
    }

    // Statements on the service's database from outside, as an operator would.
    void execute(const char* sql) {
        sqlite3* db = nullptr;
        // Opened without the create flag, so a wrong path fails here instead of leaving a new,
        // empty database.
        ASSERT_EQ(sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        // The message is set only when a statement fails; freeing null does nothing.
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // Gives the first column of the first row as an integer, so it also reads single values such
    // as next or starts. If opening, preparing or stepping fails, or there is no row, the result
    // is -1, which no expected value here equals; a lost table is therefore not mistaken for a
    // count of 0.
    long long count(const char* sql) {
        sqlite3* db = nullptr;
        long long n = -1;
        if (sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int64(st, 0);
            // The statement has to be finalized before the close, or SQLite refuses to close the
            // connection. Finalizing null, after a failed prepare, does nothing.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }

    // The result upload as the client builds it, times as text.
    static Params upload(int rally, int stage, const std::string& t1, const std::string& t2,
                         const std::string& t3, int car = 3, int tyre = 3) {
        // Tests replace items by position: 0 is rally_id, 7 is wear and 8 is setup, so a new
        // parameter belongs at the end. The times are text so that a test can send "nan" or an
        // empty one.
        return {{"rally_id", std::to_string(rally)},
                {"stage_no", std::to_string(stage)},
                {"_time1", t1},
                {"_time2", t2},
                {"_car_id", std::to_string(car)},
                {"_tyre_id", std::to_string(tyre)},
                {"time3", t3},
                {"wear", std::string(48, '7')},
                {"setup", "null"}};
    }

    static Params report(int rally, int stage, const char* progress, int car = 3, int tyre = 3) {
        return {{"car_id", std::to_string(car)},
                {"tyre_id", std::to_string(tyre)},
                {"rally_id", std::to_string(rally)},
                {"stage_no", std::to_string(stage)},
                {"stage_progress", progress}};
    }

    static Params standings(int rally, int stage) {
        return {{"rally_id", std::to_string(rally)}, {"stage_no", std::to_string(stage)}, {"accum", "1"}};
    }

    // Drives stage `stage` of `rally` as the client does: both reports, the upload.
    std::vector<std::string> drive(const std::string& sess, int rally, int stage, const std::string& t3,
                                   int tyre = 3) {
        // Uses car 3 and fixed checkpoints of 20.5 and 41.25, so t3 must not be below 41.25 or the
        // upload is refused. Refused reports are recorded as failures here, but the upload's reply
        // is returned for the caller to judge.
        EXPECT_FALSE(refused(ask(sess, report(rally, stage, "-1", 3, tyre))));
        EXPECT_FALSE(refused(ask(sess, report(rally, stage, "0", 3, tyre))));
        return ask(sess, upload(rally, stage, "20.5", "41.25", t3, 3, tyre));
    }

    refservice::ConfigFile config_;
    std::string db_path_;
    refservice::Service service_;
    ClientScripts client_;
    // The whole "sid=..." text as it goes into a query; each call of start replaces it.
    std::string demo_;
};

// Rows as the client shows them: field 7 present, ascending; the row marked
// as the player's own is `own_name`'s, and there is none when it is empty.
void expect_ranked(const Rows& rows, std::size_t expected_rows, const std::string& own_name) {
    ASSERT_EQ(rows.size(), expected_rows);
    int own = 0;
    // Starting from 0 also rejects a negative time in the first row. Equal neighbours pass, as
    // drivers may tie.
    double previous = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Guards the fixed column numbers below: 1 is the own-row mark, 2 the driver's name and 6
        // the time that ranks the row.
        ASSERT_GE(rows[i].size(), 8u) << i;
        ASSERT_FALSE(rows[i][6].empty());
        const double t = std::strtod(rows[i][6].c_str(), nullptr);
        EXPECT_GE(t, previous) << "row " << i + 1;
        previous = t;
        if (rows[i][1] == "1") {
            ++own;
            EXPECT_EQ(rows[i][2], own_name);
        }
    }
    EXPECT_EQ(own, own_name.empty() ? 0 : 1);
}

// Takes the list by value, so the caller's list stays as it was; i must be a valid position in it.
Params with(Params params, std::size_t i, std::string value) {
    params[i].second = std::move(value);
    return params;
}

}  // namespace

TEST_F(RallyService, OpenListIsOneRecordPerRallyThatTheClientsReaderTakes) {
    start();
    const auto lines = ask(demo_);
    const auto records = client_.parselua(lines);
    // Both counts are needed: the reader stops at the first item that is not a table, so equal
    // numbers of records and raw lines show that no line was lost.
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(lines.size(), 3u);

    const Record& sprint = records[0];
    EXPECT_EQ(sprint.at("rally_id"), "1");
    EXPECT_EQ(sprint.at("rally_name"), "Autumn Sprint");
    EXPECT_EQ(sprint.at("num_stages"), "3");
    EXPECT_EQ(sprint.at("num_legs"), "1");
    EXPECT_EQ(sprint.at("start_st"), "1");
    // end_st is one past the leg's last stage: three stages starting at 1 give 4. The two-leg
    // rally below has 3 for its first leg, which covers stages 1 and 2.
    EXPECT_EQ(sprint.at("end_st"), "4");
    EXPECT_EQ(sprint.at("password"), "");
    EXPECT_EQ(sprint.at("prevcar"), "");
    EXPECT_EQ(sprint.at("setup"), "null");
    // Skips the four digits of the year and the dash, then takes 11 characters, so the check holds
    // whatever year the service puts in.
    EXPECT_EQ(sprint.at("close_time").substr(5, 11), "12-31 20:00");

    const Record& classic = records[1];
    EXPECT_EQ(classic.at("num_legs"), "2");
    EXPECT_EQ(classic.at("leg_no"), "1");
    EXPECT_EQ(classic.at("end_st"), "3");
    EXPECT_EQ(classic.at("stage_comment"), "1");

    // Only the digest of the rally password travels.
    EXPECT_EQ(records[2].at("password"), grn::hash::md5_hex(config_.get("demo_rally_password")));
    for (const auto& r : records)
        for (const char* f : {"u_n", "description", "damage_id", "open_time", "wear", "prevtyre"})
            EXPECT_EQ(r.count(f), 1u) << f;
}

TEST_F(RallyService, StageRowsHaveTenFieldsWithCatalogueStagesAndTheCarGroupRowLast) {
    start();
    const Rows rows = client_.parsepipe(ask(demo_, {{"rally", "2"}}));
    // Four stages and the closing car group row. The loop below stops before that row, which has
    // two fields instead of ten.
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(rows[i].size(), 10u) << i;
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        const int id = std::atoi(rows[i][1].c_str());
        const auto& stages = demo::stages();
        auto it =
            std::find_if(stages.begin(), stages.end(), [&](const demo::Stage& s) { return s.id == id; });
        ASSERT_NE(it, stages.end()) << id;
        EXPECT_EQ(rows[i][2], it->name);
    }
    EXPECT_EQ(rows[2][7], "3");  // a prescribed tyre
    EXPECT_EQ(rows[2][8], "0");
    EXPECT_EQ(rows[4], (std::vector<std::string>{"cargroups", "1"}));

    EXPECT_EQ(client_.parsepipe(ask(demo_, {{"rally", "1"}})).size(), 3u);  // no car groups, no row
}

TEST_F(RallyService, EveryRequestKindIsRefusedWithoutAValidSignatureOrSession) {
    start();
    const std::vector<Params> kinds = {{},
                                       {{"rally", "1"}},
                                       report(1, 1, "-1"),
                                       {{"rally_id", "1"}, {"stage_no", "1"}, {"time1", "20"}},
                                       upload(1, 1, "20", "40", "60"),
                                       standings(1, 1),
                                       {{"comment", "hi"}, {"rally_id", "1"}, {"stage_no", "1"}}};
    for (const auto& params : kinds) {
        const std::string q = params.empty() ? "" : "&" + client_.urlencode(params);
        // Never sent as it is: it supplies the unsigned path, and the digest that is put behind an
        // altered session.
        const std::string good = signed_path("rally.php?" + demo_ + q, kClientVersion);
        // For the path without a session the leading "&" of q is dropped. The list request has an
        // empty q, where substr(1) would throw, hence the smaller of 1 and the size.
        const std::vector<std::string> bad = {
            signed_path("rally.php?" + demo_ + q, "0.39.1000"),  // another key
            good.substr(0, good.find("&_h=")),                   // unsigned
            signed_path("rally.php?" + q.substr(std::min<std::size_t>(1, q.size())),
                        kClientVersion),                                                        // no session
            signed_path("rally.php?sid=0123456789abcdef0123456789abcdef" + q, kClientVersion),  // unknown one
            "plugin/1460/rally.php?" + demo_ + "x" + q +
                good.substr(good.find("&_h=")),  // altered after signing
        };
        for (const auto& path : bad) {
            const auto lines = fetch_lines(path);
            ASSERT_EQ(lines.size(), 1u) << path;
            EXPECT_TRUE(refused(lines)) << path << " -> " << lines[0];
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times WHERE driver = 'demo'"), 0);
    // The properly signed request for the continue list succeeds with no lines, as no rally was
    // started; a refusal would be one line beginning with "0 ". That is how the two are told
    // apart.
    EXPECT_EQ(ask(demo_, {}, "rally_cont.php").size(), 0u);
    EXPECT_TRUE(refused(fetch_lines(signed_path("rally_cont.php?" + demo_, "0.39.1000"))));
}

TEST_F(RallyService, RefusesUnknownRalliesWrongStagesBadChoicesAndBadTimes) {
    start();
    // An upload of 20, 40 and 60 for stage 1 would be accepted from a new entrant, so a case built
    // on it fails for the value it changes: 90 as second checkpoint lies after the finish at 60,
    // and stage 4 is beyond a rally of three.
    const struct {
        const char* why;
        Params params;
    } cases[] = {
        {"unknown rally", upload(99, 1, "20", "40", "60")},
        {"unknown rally, stage list", {{"rally", "99"}}},
        {"rally id not a number", with(upload(1, 1, "20", "40", "60"), 0, "1 OR 1=1")},
        {"stage beyond the rally", upload(1, 4, "20", "40", "60")},
        {"stage 0", upload(1, 0, "20", "40", "60")},
        {"not on this stage yet", upload(1, 2, "20", "40", "60")},
        {"report for a later stage", report(1, 3, "-1")},
        {"bad progress value", report(1, 1, "5")},
        {"negative time", upload(1, 1, "20", "40", "-60")},
        {"NaN", upload(1, 1, "20", "40", "nan")},
        {"infinity", upload(1, 1, "20", "40", "inf")},
        {"absurdly large", upload(1, 1, "20", "40", "1e300")},
        {"not a number", upload(1, 1, "20", "40", "fast")},
        {"empty time", upload(1, 1, "20", "40", "")},
        {"zero finish", upload(1, 1, "0", "0", "0")},
        {"checkpoint after the finish", upload(1, 1, "20", "90", "60")},
        {"negative checkpoint", upload(1, 1, "-20", "40", "60")},
        {"unknown car", upload(1, 1, "20", "40", "60", 99)},
        {"unknown tyre", upload(1, 1, "20", "40", "60", 3, 7)},
        {"bad split time", {{"rally_id", "1"}, {"stage_no", "1"}, {"time1", "-3"}}},
        {"parameters of no request", {{"rally_id", "1"}, {"stage_no", "1"}}},
        {"comment without a result", {{"comment", "x"}, {"rally_id", "1"}, {"stage_no", "1"}}},
    };
    for (const auto& c : cases) {
        const auto lines = ask(demo_, c.params);
        ASSERT_EQ(lines.size(), 1u) << c.why;
        EXPECT_TRUE(refused(lines)) << c.why << " -> " << lines[0];
    }
    EXPECT_TRUE(
        refused(ask(demo_, with(upload(1, 1, "20", "40", "60"), 8, "'; DROP TABLE stage_times; --"))));
    // A count of exactly 0 also shows that the table still exists after the SQL text sent as
    // setup, since count gives -1 when a query cannot be prepared.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times WHERE driver = 'demo'"), 0);
    // Even an entry would be a trace: a refused request must not enter the player in the rally.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE driver = 'demo'"), 0);
}

TEST_F(RallyService, AStageResultIsStoredOnceAndAnIdenticalRetryIsAnsweredAgain) {
    start();
    const auto first = drive(demo_, 1, 1, "183.25");
    ASSERT_FALSE(refused(first)) << first[0];
    // 24 seeded drivers and the demo player.
    expect_ranked(client_.parsepipe(first), 25, "demo");
    const Rows rows = client_.parsepipe(first);
    auto own = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r[1] == "1"; });
    EXPECT_EQ((*own)[3], "3");
    EXPECT_EQ((*own)[4], "20.5");
    EXPECT_EQ((*own)[6], "183.25");

    // The client's retry after a lost reply: the same answer, nothing stored twice.
    EXPECT_EQ(ask(demo_, upload(1, 1, "20.5", "41.25", "183.25")), first);
    // Another time for a stage already driven, or the stage driven again, is refused.
    EXPECT_TRUE(refused(ask(demo_, upload(1, 1, "20.5", "41.25", "170"))));
    // The upload moved the entry on to stage 2, so a start report for stage 1 comes too late.
    EXPECT_TRUE(refused(ask(demo_, report(1, 1, "-1"))));
    EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times WHERE driver = 'demo'"), 1);
    EXPECT_EQ(count("SELECT next FROM entries WHERE driver = 'demo' AND rally_id = 1"), 2);
    // drive sent two reports for the stage, yet they count as one start.
    EXPECT_EQ(count("SELECT starts FROM entries WHERE driver = 'demo' AND rally_id = 1"), 1);

    // The car stays the rally's; the next stage is the one to drive.
    EXPECT_TRUE(refused(ask(demo_, upload(1, 2, "20", "40", "200", 5))));
    EXPECT_TRUE(refused(ask(demo_, upload(1, 3, "20", "40", "200"))));
    EXPECT_FALSE(refused(drive(demo_, 1, 2, "240.125")));
}

// The tests' failing send: the first uploads are closed unanswered and leave
// no trace; the reports and lists around them are answered as always.
TEST_F(RallyService, DroppedUploadsAreClosedUnansweredAndStoreNothing) {
    refservice::Options options;
    // The service counts the uploads it drops; reports and list requests do not use up this
    // number, as the requests between them show.
    options.drop_uploads = 2;
    start({"rival"}, options);
    EXPECT_FALSE(refused(ask(demo_, report(1, 1, "-1"))));
    EXPECT_FALSE(refused(ask(demo_, report(1, 1, "0"))));
    const Params finish = upload(1, 1, "20.5", "41.25", "183.25");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ask(demo_, finish), std::vector<std::string>{"<failed>"}) << i;
        // The dropped upload must be missing from the log of received uploads too, not only from
        // the results, or the client's resend could be taken for a retry.
        EXPECT_EQ(count("SELECT COUNT(*) FROM uploads_received"), 0) << i;
        EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times WHERE driver = 'demo'"), 0) << i;
        EXPECT_FALSE(ask(demo_).empty()) << "the list between the dropped uploads";
    }
    // The third sending of the same upload is the first one to get through, and is stored as if
    // nothing had come before.
    const auto stored = ask(demo_, finish);
    ASSERT_FALSE(refused(stored)) << stored[0];
    expect_ranked(client_.parsepipe(stored), 25, "demo");
    EXPECT_EQ(count("SELECT COUNT(*) FROM uploads_received WHERE driver = 'demo' AND outcome = 'stored'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times WHERE driver = 'demo'"), 1);
}

TEST_F(RallyService, AStageThatAllowsNoTyreOrSetupChangeTakesOnlyThoseOfTheStageBefore) {
    start();
    // Autumn Sprint: stage 2 keeps the tyres of stage 1, stage 3 its setup.
    execute("UPDATE rally_stages SET tyre_change = 0 WHERE rally_id = 1 AND stage_no = 2;"
            "UPDATE rally_stages SET setup_change = 0 WHERE rally_id = 1 AND stage_no = 3;");
    const std::string digest(32, 'a');
    // Stage 1 is driven on tyre 4 with the setup "null"; both become what later stages are
    // compared with.
    ASSERT_FALSE(refused(drive(demo_, 1, 1, "183.25", 4)));
    EXPECT_TRUE(refused(ask(demo_, report(1, 2, "-1", 3, 5)))) << "another tyre reported";
    EXPECT_TRUE(refused(ask(demo_, upload(1, 2, "20", "40", "200", 3, 5)))) << "another tyre uploaded";
    Params stage2 = upload(1, 2, "20", "40", "200", 3, 4);
    stage2[8].second = digest;  // a setup change is allowed here
    ASSERT_FALSE(refused(ask(demo_, stage2)));
    // The upload helper fills in "null" again, while stage 2 was driven with the digest. Stage 3
    // is compared with the stage directly before it, not with stage 1.
    Params stage3 = upload(1, 3, "20", "40", "210", 3, 4);
    EXPECT_TRUE(refused(ask(demo_, stage3))) << "the default setup after another one";
    stage3[8].second = digest;
    EXPECT_FALSE(refused(ask(demo_, stage3)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times WHERE driver = 'demo' AND rally_id = 1"), 3);
}

TEST_F(RallyService, AStageCountsAsStartedOnceWhicheverReportsComeInWhateverOrder) {
    start();
    // One rally for each order of reports, so every case begins with a new entry.
    const struct {
        int rally;
        std::vector<const char*> reports;
    } cases[] = {{1, {"-1", "0"}}, {2, {"0", "-1"}}, {3, {"0"}}};
    for (const auto& c : cases) {
        for (const char* progress : c.reports)
            EXPECT_FALSE(refused(ask(demo_, report(c.rally, 1, progress))));
        // Packs two columns into one number: 11 is one start and on the stage. A start counted
        // twice would give 21, and a player not on the stage 10.
        const std::string sql =
            "SELECT starts * 10 + on_stage FROM entries WHERE driver = 'demo' AND rally_id = " +
            std::to_string(c.rally);
        EXPECT_EQ(count(sql.c_str()), 11) << "rally " << c.rally;
    }
    // The same progress report sent once more with the extra flag is still accepted while the
    // player is on the stage, and raises only the false start count tested here.
    Params false_start = report(1, 1, "0");
    false_start.emplace_back("false_start", "1");
    EXPECT_FALSE(refused(ask(demo_, false_start)));
    EXPECT_EQ(count("SELECT false_starts FROM entries WHERE driver = 'demo' AND rally_id = 1"), 1);
}

TEST_F(RallyService, ARallyStartedMovesFromTheOpenListToTheContinueListWithThePlayersLastChoices) {
    start();
    // No report comes first: the upload alone is enough to enter the rally. The wear text holds
    // quotes, a backslash, "]]" and a comment opener, which would end or alter a Lua string if
    // they were written out unescaped.
    const Params first = {
        {"rally_id", "2"},
        {"stage_no", "1"},
        {"_time1", "50"},
        {"_time2", "99.5"},
        {"_car_id", "6"},
        {"_tyre_id", "4"},
        {"time3", "150.5"},
        // Wear text the reply must carry back exactly, whatever its bytes.
        {"wear", "a\"b\\c]]d\n|e\t'x' --[[ AAAA+/9= 0123456789012345678901234567890123456789"},
        {"setup", "0123456789abcdef0123456789abcdef"}};
    ASSERT_FALSE(refused(ask(demo_, first)));
    // Three rallies were open; the one just started has left this list.
    EXPECT_EQ(client_.parselua(ask(demo_)).size(), 2u);

    auto cont = client_.parselua(ask(demo_, {}, "rally_cont.php"));
    ASSERT_EQ(cont.size(), 1u);
    EXPECT_EQ(cont[0].at("rally_id"), "2");
    // Stage 1 is done, so the leg goes on at stage 2 and still ends before 3.
    EXPECT_EQ(cont[0].at("start_st"), "2");
    EXPECT_EQ(cont[0].at("end_st"), "3");
    EXPECT_EQ(cont[0].at("prevcar"), "6");
    EXPECT_EQ(cont[0].at("prevtyre"), "4");
    EXPECT_EQ(cont[0].at("setup"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(cont[0].at("wear"), first[7].second);

    // The end of leg 1 (stage 2 allows no setup change): the continue list
    // offers leg 2, which ends the rally.
    ASSERT_FALSE(refused(ask(demo_, {{"rally_id", "2"},
                                     {"stage_no", "2"},
                                     {"_time1", "90"},
                                     {"_time2", "180"},
                                     {"_car_id", "6"},
                                     {"_tyre_id", "4"},
                                     {"time3", "270"},
                                     {"wear", ""},
                                     {"setup", "0123456789abcdef0123456789abcdef"}})));
    cont = client_.parselua(ask(demo_, {}, "rally_cont.php"));
    ASSERT_EQ(cont.size(), 1u);
    EXPECT_EQ(cont[0].at("leg_no"), "2");
    EXPECT_EQ(cont[0].at("start_st"), "3");
    EXPECT_EQ(cont[0].at("end_st"), "5");
    // Stage 3 prescribes tyre 3.
    EXPECT_TRUE(refused(ask(demo_, report(2, 3, "-1", 6, 4))));
    EXPECT_FALSE(refused(ask(demo_, report(2, 3, "-1", 6, 3))));
}

TEST_F(RallyService, StandingsRankTotalsOverTheStagesDrivenAndMarkTheOwnRow) {
    start();
    ASSERT_FALSE(refused(drive(demo_, 2, 1, "140.5")));
    ASSERT_FALSE(refused(drive(demo_, 2, 2, "260.25")));
    const Rows rows = client_.parsepipe(ask(demo_, standings(2, 2)));
    // 22 seeded drivers have finished stage 2, and the demo player makes 23.
    expect_ranked(rows, 23, "demo");
    auto own = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r[1] == "1"; });
    // The total after both stages: 140.5 + 260.25 = 400.75.
    EXPECT_EQ((*own)[6], "400.75");
    EXPECT_EQ((*own)[5], "2");

    // Each seeded total is the sum of that driver's stage times.
    const Rows stage1 = client_.parsepipe(ask(demo_, standings(2, 1)));
    const Rows stage2 = client_.parsepipe(ask(demo_, {{"rally_id", "2"}, {"stage_no", "2"}, {"accum", "1"}}));
    for (const auto& row : rows) {
        // Matches drivers by name, because their places can change between the stages. The total
        // after stage 1 plus column 4, the time on stage 2 itself, must give the new total; for
        // the demo player that is 140.5 + 260.25. The small tolerance allows for rounding in the
        // sum of doubles.
        auto t1 = std::find_if(stage1.begin(), stage1.end(), [&](const auto& r) { return r[2] == row[2]; });
        ASSERT_NE(t1, stage1.end());
        EXPECT_NEAR(std::strtod((*t1)[6].c_str(), nullptr) + std::strtod(row[4].c_str(), nullptr),
                    std::strtod(row[6].c_str(), nullptr), 1e-9)
            << row[2];
    }
    // The same question asked twice gives the same rows, so reading the standings changes nothing.
    EXPECT_EQ(stage2, rows);
    // Twelve seeded drivers are a stage further: standings after it have their rows only.
    expect_ranked(client_.parsepipe(ask(demo_, standings(2, 3))), 12, "");
}

TEST_F(RallyService, ACommentIsKeptWithTheResultAndAnsweredWithTheStandings) {
    start();
    ASSERT_FALSE(refused(drive(demo_, 2, 1, "150")));
    const Rows rows = client_.parsepipe(
        ask(demo_, {{"comment", "deep ruts | careful\nhere"}, {"rally_id", "2"}, {"stage_no", "1"}}));
    expect_ranked(rows, 23, "demo");
    auto own = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r[1] == "1"; });
    ASSERT_EQ(own->size(), 8u);
    // The bar and the line break would each break up a row, so each becomes one space. The bar had
    // a space on either side, which makes three in a row.
    EXPECT_EQ((*own)[7], "deep ruts   careful here");
    EXPECT_TRUE(
        refused(ask(demo_, {{"comment", std::string(300, 'x')}, {"rally_id", "2"}, {"stage_no", "1"}})));
}

TEST_F(RallyService, SplitsPlaceTheTimeAmongTheStoredOnesAndShowTheAskedNumberOfRows) {
    start();
    // Splits are answered only for the stage the player is on, so the start report has to come
    // first. The last check of this test asks about stage 2 and is refused.
    ASSERT_FALSE(refused(ask(demo_, report(1, 1, "-1"))));
    const auto fastest = ask(
        demo_,
        {{"rally_id", "1"}, {"stage_no", "1"}, {"split_class", "false"}, {"split_pos", "5"}, {"time1", "1"}});
    // A heading and the five rows asked for. The time of 1 second is ranked among the 24 stored
    // ones without being stored, hence 1/25.
    ASSERT_EQ(fastest.size(), 6u);
    EXPECT_EQ(fastest[0], "Split 1: 1/25 fastest");
    EXPECT_EQ(fastest[1].rfind("1. demo 01.000", 0), 0u) << fastest[1];

    const auto slowest =
        ask(demo_, {{"split_pos", "3"}, {"time2", "999"}, {"rally_id", "1"}, {"stage_no", "1"}});
    ASSERT_EQ(slowest.size(), 4u);
    EXPECT_EQ(slowest[0].rfind("Split 2: 25/25 +", 0), 0u) << slowest[0];
    // 999 seconds are 16 minutes (960) and 39 seconds. With the slowest time, the player's own row
    // is the last of the three shown.
    EXPECT_EQ(slowest[3], "25. demo 16:39.000");

    // The finish split counts the same car only when asked to.
    const auto by_class = ask(demo_, {{"cp", "3"},
                                      {"time", "200"},
                                      {"rally_id", "1"},
                                      {"stage_no", "1"},
                                      {"split_class", "true"},
                                      {"split_pos", "7"}});
    ASSERT_FALSE(refused(by_class));
    EXPECT_NE(by_class[0].find("/4"), std::string::npos) << by_class[0];  // three seeded drivers in car 3
    EXPECT_TRUE(refused(ask(demo_, {{"rally_id", "1"}, {"stage_no", "2"}, {"time1", "20"}})));
}

TEST_F(RallyService, TheDemoIsSeededOnceAndTheSameOnEveryStart) {
    start();
    const auto first = ask(demo_, standings(1, 3));
    // Only seeded drivers: the demo player has driven nothing, so there is no row for him.
    ASSERT_EQ(first.size(), 24u);
    const long long rows = count("SELECT COUNT(*) FROM stage_times");
    service_.stop();

    // Started again on its database: nothing seeded twice.
    std::string error;
    refservice::Options options;
    options.db = db_path_;
    ASSERT_TRUE(service_.start(options, error)) << error;
    // The restarted service may listen on another port, so the exchange must be pointed at it
    // again.
    grn::http::set_server("127.0.0.1", service_.port());
    EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times"), rows);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rallies"), 3);
    service_.stop();

    // A new database gets the very same field and times.
    fs::remove(db_path_);
    // Passes an empty player list, which replaces the default rival, and logs in anew, because the
    // old session went with the deleted database.
    start({});
    // Compares the raw lines, so names, times and order must all come out the same.
    EXPECT_EQ(ask(demo_, standings(1, 3)), first);
}

TEST_F(RallyService, AClosedRallyIsNotListedAndTakesNoStage) {
    start();
    // Moves the closing time into the past while the service is running; the next request must
    // already take notice of it.
    execute("UPDATE rallies SET close_time = '2020-01-01 00:00:00' WHERE id = 1;");
    const auto open = client_.parselua(ask(demo_));
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].at("rally_id"), "2");
    EXPECT_TRUE(refused(ask(demo_, report(1, 1, "-1"))));
    EXPECT_TRUE(refused(ask(demo_, upload(1, 1, "20", "40", "60"))));
    // Its results stay readable.
    EXPECT_EQ(client_.parsepipe(ask(demo_, standings(1, 1))).size(), 24u);
}

TEST(RallyTexts, TimesAndNumbersReadAsTheClientShowsThem) {
    // Under a minute there is no minutes part, and the sign stands before the padded seconds. The
    // double nearest to 3.3 lies slightly below it and the thousandths are cut off, not rounded,
    // which gives 03.299.
    const struct {
        double seconds;
        const char* shown;
    } times[] = {{75.5, "1:15.500"}, {60, "1:00.000"}, {5.25, "05.250"}, {-5.25, "-05.250"}, {3.3, "03.299"}};
    for (const auto& t : times) EXPECT_EQ(refservice::text::stage_time(t.seconds), t.shown);
    // Exact equality is meant: the text must carry enough digits to read back as the very same
    // double, while 183.25 below must not gain any needless ones.
    for (double v : {0.1, 83.456, 1e-5, 123456.789, 1.0 / 3})
        EXPECT_EQ(std::strtod(refservice::text::number(v).c_str(), nullptr), v);
    EXPECT_EQ(refservice::text::number(183.25), "183.25");
    // Each separator character becomes one space, so "\r\n" leaves two.
    EXPECT_EQ(refservice::text::pipe_field("a|b\r\nc"), "a b  c");
}

// Fifty players at once, each through the plug-in's own exchange: log in,
// list, enter the open rally, drive its first stage, retry the upload,
// try a different time (refused, as meant), read the standings.
TEST_F(RallyService, FiftyPlayersAtOnceEachStoredExactlyOnce) {
    constexpr int kPlayers = 50;
    std::vector<std::string> names;
    // Names run from load100 to load149. The shared prefix lets the queries below pick out these
    // players with LIKE.
    for (int i = 0; i < kPlayers; ++i) names.push_back("load" + std::to_string(100 + i));
    start(names);

    // Shared by all player threads, therefore atomic. The threads count what goes wrong, and the
    // totals are checked after the join.
    std::atomic<int> requests{0}, unexpected{0}, meant_refusals{0};
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> players;
    for (int i = 0; i < kPlayers; ++i) {
        players.emplace_back([&, i] {
            // A Lua state must not be used by two threads at once, so each player has one of its
            // own instead of the fixture's client_.
            ClientScripts client;
            auto send = [&](const std::string& sess, const Params& params, bool meant_refused = false) {
                std::string uri = "rally.php?" + sess;
                if (!params.empty()) uri += "&" + client.urlencode(params);
                const auto lines = fetch_lines(signed_path(uri, kClientVersion));
                ++requests;
                // A reply without lines is not a failure, since an empty list is a valid answer;
                // the guard also keeps lines[0] from being read when there is none.
                const bool failed = lines.empty() ? false : (lines[0] == "<failed>" || refused(lines));
                // Counts both kinds of surprise: a request that fails though it should pass, and
                // one that passes though it should be refused.
                if (failed != meant_refused) ++unexpected;
                if (meant_refused && failed) ++meant_refusals;
                return lines;
            };
            const std::string sess =
                log_in(names[static_cast<std::size_t>(i)], grn::hash::md5_hex(kPlayerPassword));
            ++requests;
            if (sess.empty()) {
                ++unexpected;
                return;
            }
            if (client.parselua(send(sess, {})).size() != 3) ++unexpected;
            send(sess, {{"rally", "1"}});
            send(sess, report(1, 1, "-1"));
            send(sess, report(1, 1, "0"));
            // Gives each player a time of his own, from 150.5 for the first to 199.5 for the last.
            const std::string t3 = std::to_string(150 + i) + ".5";
            const auto stored = send(sess, upload(1, 1, "30", "60", t3));
            // Other players may finish between the two uploads, so the second reply can have more
            // rows than the first but never fewer. Requiring equal replies, as the single-player
            // test does, would fail at random here.
            if (send(sess, upload(1, 1, "30", "60", t3)).size() < stored.size()) ++unexpected;
            send(sess, upload(1, 1, "30", "60", "100"), true);
            send(sess, standings(1, 1));
        });
    }
    // The threads use names and the counters by reference, so they must all have ended before the
    // totals are read.
    for (auto& p : players) p.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The speed is only reported; no limit is set on it, as it depends on the machine.
    std::printf("[ figures  ] %d players, %d requests in %.2f s (%.0f requests/s)\n", kPlayers,
                requests.load(), seconds, requests.load() / seconds);
    RecordProperty("requests", requests.load());
    RecordProperty("milliseconds", static_cast<int>(seconds * 1000));

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(meant_refusals.load(), kPlayers);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM stage_times WHERE rally_id = 1 AND stage_no = 1 AND driver LIKE 'load%'"),
        kPlayers);
    // Counts the driver and stage pairs stored more than once, over all of rally 1, so a retry
    // that slipped in twice would show.
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT driver FROM stage_times WHERE rally_id = 1"
                    " GROUP BY driver, stage_no HAVING COUNT(*) > 1)"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE rally_id = 1 AND next = 2 AND driver LIKE 'load%'"),
              kPlayers);
    // The times stored are the ones sent: the slowest of the fifty is 199.5.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stage_times WHERE driver = 'load149' AND time3 = 199.5"), 1);

    const Rows all = client_.parsepipe(ask(demo_, standings(1, 1)));
    // 50 players and the 24 seeded drivers: 74 rows.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kPlayers + 24));
    double previous = 0;
    for (const auto& row : all) {
        EXPECT_EQ(row[1], "0");  // the demo player has no row here
        const double t = std::strtod(row[6].c_str(), nullptr);
        EXPECT_GE(t, previous);
        previous = t;
    }
}
