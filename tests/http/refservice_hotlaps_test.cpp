// The reference service's hotlaps, asked as the client asks them (signed
// results and splits, the unsigned ranking view) and read as it reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config_file.h"
#include "hash/md5.h"
#include "http/server_address.h"
#include "options.h"
#include "platform/process.h"
#include "rally_client.h"
#include "service.h"

using namespace rallytest;
namespace fs = std::filesystem;

namespace {

class HotlapService : public ::testing::Test {
protected:
    // The order matters: the old database goes before the service starts, so no earlier times are
    // seen, and the address is set before log_in, which already sends a request. The process id in
    // the file name keeps test processes running side by side apart.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(config_.load(refservice::default_config_path(), error)) << error;
        db_path_ = (fs::temp_directory_path() /
                    ("grn_hotlaps_" + std::to_string(platform::current_process_id()) + ".db"))
                       .string();
        fs::remove(db_path_);
        refservice::Options options;
        options.db = db_path_;
        ASSERT_TRUE(service_.start(options, error)) << error;
        grn::http::set_server("127.0.0.1", service_.port());
        // The login is signed with the MD5 of the password, while later requests are signed with
        // the client version. log_in gives an empty string on failure, which the prefix check
        // below catches.
        sess_ = log_in(config_.get("demo_user"), grn::hash::md5_hex(config_.get("demo_password")));
        ASSERT_EQ(sess_.rfind("sid=", 0), 0u);
    }
    void TearDown() override {
        // The service is stopped first so that it no longer holds the database file when that is
        // deleted; Windows does not delete a file that is open in the usual way.
        service_.stop();
        grn::http::reset_server();
        fs::remove(db_path_);
    }

    // Sends a signed request. An empty `sess` stands for the logged-in session, so a test that
    // wants a bad one has to name it, as with "sid=nobody".
    std::vector<std::string> ask(const Params& params, const std::string& sess = "") {
        return fetch_lines(
            signed_path("hotlap.php?" + (sess.empty() ? sess_ : sess) + "&" + client_.urlencode(params), kClientVersion));
    }
    // Nothing signs this request, so the path prefix that signed_path would add is written out
    // here.
    std::vector<std::string> view(const std::string& query) {
        return fetch_lines("plugin/1460/hotlap.php?" + query);
    }
    // The rows of the player's own times in a ranking.
    Rows own_rows(const std::vector<std::string>& lines) {
        Rows out;
        // Upload replies are passed in whole, with their message line, so rows too short to hold
        // the time in field 6 are dropped before a test indexes them. Field 1 is "1" on the
        // player's own rows and "0" on the others.
        for (auto& row : client_.parsepipe(lines))
            if (row.size() >= 7 && row[1] == "1") out.push_back(row);
        return out;
    }

    refservice::ConfigFile config_;
    refservice::Service service_;
    ClientScripts client_;
    // sess_ holds the whole "sid=..." pair and goes into a query as it is.
    std::string db_path_, sess_;
};

TEST_F(HotlapService, TheUnsignedViewRanksTheSeededFieldFastestFirst) {
    const auto lines = view(sess_ + "&stageid=21");
    const Rows rows = client_.parsepipe(lines);
    ASSERT_GE(rows.size(), 20u);
    double previous = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Fatal, because field 6 is read below. Places count from 1, so row 0 must say "1", and
        // equal times are allowed to follow each other.
        ASSERT_EQ(rows[i].size(), 8u) << lines[i];
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        EXPECT_EQ(rows[i][1], "0") << "the demo player has no time yet";
        const double t = std::stod(rows[i][6]);
        EXPECT_GE(t, previous);
        previous = t;
    }
    // Several stages have a field; a view needs no session at all.
    for (const char* stage : {"20", "41", "10", "32", "71"})
        EXPECT_GE(client_.parsepipe(view(std::string("stageid=") + stage)).size(), 20u) << stage;
}

// The calls in the table run while it is being filled, so every request has been sent before the
// first reply is checked. The exact message shows which check refused it: times 1, 5 and 3 fail
// because the second checkpoint lies after the finish.
TEST_F(HotlapService, RequestsThatAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> reply;
        const char* message;
    } cases[] = {
        {"view of an unknown stage", view(sess_ + "&stageid=99"), "0 No such stage"},
        {"an unsigned result", view(sess_ + "&stageid=21&carid=1&time1=1&time2=2&time3=3"), "0 Bad request signature"},
        {"no session", ask({{"stageid", "21"}, {"carid", "1"}, {"time1", "1"}, {"time2", "2"}, {"time3", "3"}},
                           "sid=nobody"),
         "0 User not logged in"},
        {"unknown car", ask({{"stageid", "21"}, {"carid", "99"}, {"time1", "1"}, {"time2", "2"}, {"time3", "3"}}),
         "0 No such car"},
        {"unknown stage", ask({{"stageid", "9"}, {"carid", "1"}, {"time1", "1"}, {"time2", "2"}, {"time3", "3"}}),
         "0 No such stage"},
        {"NaN", ask({{"stageid", "21"}, {"carid", "1"}, {"time1", "1"}, {"time2", "2"}, {"time3", "nan"}}),
         "0 Bad time"},
        {"negative", ask({{"stageid", "21"}, {"carid", "1"}, {"time1", "-1"}, {"time2", "2"}, {"time3", "3"}}),
         "0 Bad time"},
        {"absurd", ask({{"stageid", "21"}, {"carid", "1"}, {"time1", "1"}, {"time2", "2"}, {"time3", "1e9"}}),
         "0 Bad time"},
        {"checkpoint after the finish",
         ask({{"stageid", "21"}, {"carid", "1"}, {"time1", "1"}, {"time2", "5"}, {"time3", "3"}}), "0 Bad time"},
        {"a split without a time", ask({{"stageid", "21"}, {"cp", "1"}}), "0 Bad time"},
        {"a split of checkpoint 4", ask({{"stageid", "21"}, {"cp", "4"}, {"time", "3"}}), "0 Bad split request"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.reply.empty()) << c.what;
        EXPECT_EQ(c.reply[0], c.message) << c.what;
    }
    // The cases that name stage 21 would show up here if a refused request had still left a time
    // behind.
    EXPECT_TRUE(own_rows(view(sess_ + "&stageid=21")).empty()) << "nothing was stored";
}

TEST_F(HotlapService, OneBestTimePerDriverCarAndStage) {
    // Only the car and the finish time vary. The checkpoints at 80 and 160 seconds stay below
    // every finish used here, so no upload is refused for its order.
    auto upload = [&](const char* car, const char* t3) {
        return ask({{"stageid", "21"}, {"carid", car}, {"time1", "80"}, {"time2", "160"}, {"time3", t3}});
    };
    auto first = upload("3", "250.5");
    ASSERT_FALSE(refused(first)) << first[0];
    // 250.5 seconds are 4 * 60 + 10.5, hence 4:10.500. The message comes first and the ranking
    // follows in the same reply, where the time stays in plain seconds.
    EXPECT_EQ(first[0], "New best time 4:10.500");
    Rows mine = own_rows(first);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0][3], "3");
    EXPECT_EQ(mine[0][6], "250.5");

    // 260 seconds is slower, so the reply names both times, but the ranking keeps the single row
    // with 250.5.
    auto slower = upload("3", "260");
    EXPECT_EQ(slower[0], "Your best stays 4:10.500 (this run 4:20.000)");
    EXPECT_EQ(own_rows(slower).size(), 1u);
    EXPECT_EQ(own_rows(slower)[0][6], "250.5");

    // A faster run replaces the stored time: 240.25 seconds read as 4:00.250.
    auto faster = upload("3", "240.25");
    EXPECT_EQ(faster[0], "New best time 4:00.250");
    EXPECT_EQ(own_rows(faster)[0][6], "240.25");

    // Car 5 gets its own row although 245 is slower than car 3's 240.25. The rows come in ranking
    // order, so car 3 stays first.
    auto other_car = upload("5", "245");
    const Rows both = own_rows(other_car);
    ASSERT_EQ(both.size(), 2u) << "one row per car";
    EXPECT_EQ(both[0][6], "240.25");
    EXPECT_EQ(both[1][6], "245");
    // The view marks the player's rows once its session is given.
    EXPECT_EQ(own_rows(view(sess_ + "&stageid=21")).size(), 2u);
    EXPECT_TRUE(own_rows(view("stageid=21")).empty()) << "no session, no own rows";
}

TEST_F(HotlapService, SplitsPlaceTheRunAmongTheField) {
    for (const char* cp : {"1", "2", "3"}) {
        // One second beats the whole field at each checkpoint, which gives place 1. Checkpoint 3
        // is the finish and is labelled so.
        const auto lines = ask({{"stageid", "21"}, {"time", "1"}, {"cp", cp}});
        ASSERT_GE(lines.size(), 2u) << cp;
        const std::string label = std::string(cp) == "3" ? "Finish: 1/25 fastest" : "Split " + std::string(cp) + ": 1/25 fastest";
        EXPECT_EQ(lines[0], label);
    }
    // The slowest run is placed 25 of 25, so the total includes the run itself and the field has
    // 24 times. The finish split asked in the loop has not raised that total. Only the start of
    // the line is compared, which leaves the gap after the plus sign open.
    const auto slow = ask({{"stageid", "21"}, {"time", "9999"}, {"cp", "3"}});
    EXPECT_EQ(slow[0].rfind("Finish: 25/25 +", 0), 0u) << slow[0];
}

}  // namespace
