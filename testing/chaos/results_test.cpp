// The results chain check: a time the game reported counts as safe only when
// the service holds that player's stage with that time and car, a kept file
// of that player holds it, or that player discarded it; stored under another
// player it is misfiled, and a stage given again was driven twice.
#include "results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

using chaos::StageTime;
using chaos::StoredRow;

// One row holds the five inputs of tally_results, then the counts and lists expected of it. The
// keys of stored and the entries of forGood are "player|rally|stage"; lost, misfiled and twice
// hold the longer "player|rally|stage|time|car". The braces below fill the members in this order,
// so a member moved or added here shifts each row.
struct Case {
    const char* name;
    std::vector<StageTime> given;
    std::map<std::string, StoredRow> stored;
    std::vector<StageTime> kept, discarded;
    std::set<std::string> forGood;
    long storedCount, keptCount, discardedCount, forGoodCount;
    std::vector<std::string> lost, misfiled, twice;
};

// kAnn and kBob differ in the player alone, so a tally that matched on stage, time and car without
// the player would fail the rows that mix them.
const StageTime kAnn{"Ann", "7", "1", "100.5", "3"};
const StageTime kBob{"Bob", "7", "1", "100.5", "3"};
const StageTime kAnn2{"Ann", "8", "2", "200", "0"};

// Each row's stored, kept, discarded and lost add up to the times given, while the other results
// overlap them: a time refused for good is also in kept, and a stage driven twice can also be
// lost. In "driven twice" the service holds 100.5, so the later 90 is both lost and twice. After a
// discard of 100.5 the same 90 is a fair second drive: one stored, one discarded, none twice.
TEST(ResultsCheck, EachTimeEndsStoredUnderItsDriverKeptForThemOrDiscardedByThem) {
    const Case cases[] = {
        {"both stored", {kAnn, kAnn2}, {{"Ann|7|1", {"100.5", "3"}}, {"Ann|8|2", {"200", "0"}}}, {}, {}, {},
         2, 0, 0, 0, {}, {}, {}},
        {"one stored, one kept", {kAnn, kAnn2}, {{"Ann|7|1", {"100.5", "3"}}}, {kAnn2}, {}, {}, 1, 1, 0, 0, {},
         {}, {}},
        {"stored and still kept (reply lost) counts once", {kAnn}, {{"Ann|7|1", {"100.5", "3"}}}, {kAnn}, {}, {},
         1, 0, 0, 0, {}, {}, {}},
        {"the kept file dropped", {kAnn}, {}, {}, {}, {}, 0, 0, 0, 0, {"Ann|7|1|100.5|3"}, {}, {}},
        {"stored with another time", {kAnn}, {{"Ann|7|1", {"101", "3"}}}, {}, {}, {}, 0, 0, 0, 0,
         {"Ann|7|1|100.5|3"}, {}, {}},
        {"stored with another car", {kAnn}, {{"Ann|7|1", {"100.5", "4"}}}, {}, {}, {}, 0, 0, 0, 0,
         {"Ann|7|1|100.5|3"}, {}, {}},
        {"kept for another stage", {kAnn}, {}, {{"Ann", "7", "2", "100.5", "3"}}, {}, {}, 0, 0, 0, 0,
         {"Ann|7|1|100.5|3"}, {}, {}},
        {"kept under another player is not hers", {kAnn}, {}, {kBob}, {}, {}, 0, 0, 0, 0, {"Ann|7|1|100.5|3"},
         {}, {}},
        {"a file without a player is shown to whoever logs in", {kAnn}, {}, {{"", "7", "1", "100.5", "3"}}, {},
         {}, 0, 1, 0, 0, {}, {}, {}},
        {"kept, the service refuses it for good: shown in the view", {kAnn}, {}, {kAnn}, {}, {"Ann|7|1"}, 0, 1,
         0, 1, {}, {}, {}},
        {"discarded by its driver", {kAnn}, {}, {}, {kAnn}, {}, 0, 0, 1, 0, {}, {}, {}},
        {"discarded by another is lost", {kAnn}, {}, {}, {kBob}, {}, 0, 0, 0, 0, {"Ann|7|1|100.5|3"}, {}, {}},
        {"stored under the other player: misfiled and lost", {kAnn}, {{"Bob|7|1", {"100.5", "3"}}}, {}, {}, {},
         0, 0, 0, 0, {"Ann|7|1|100.5|3"}, {"Bob|7|1|100.5|3"}, {}},
        {"both drove the same time: each their own", {kAnn, kBob},
         {{"Ann|7|1", {"100.5", "3"}}, {"Bob|7|1", {"100.5", "3"}}}, {}, {}, {}, 2, 0, 0, 0, {}, {}, {}},
        {"driven twice", {kAnn, {"Ann", "7", "1", "90", "3"}}, {{"Ann|7|1", {"100.5", "3"}}}, {}, {}, {}, 1, 0,
         0, 0, {"Ann|7|1|90|3"}, {}, {"Ann|7|1|90|3"}},
        {"driven again after a discard", {kAnn, {"Ann", "7", "1", "90", "3"}}, {{"Ann|7|1", {"90", "3"}}}, {},
         {kAnn}, {}, 1, 0, 1, 0, {}, {}, {}},
    };
    // EXPECT_EQ goes on after a mismatch, so one run shows each failing row, and the streamed name
    // tells which it was.
    for (const auto& c : cases) {
        const auto t = chaos::tally_results(c.given, c.stored, c.kept, c.discarded, c.forGood);
        EXPECT_EQ(t.stored, c.storedCount) << c.name;
        EXPECT_EQ(t.kept, c.keptCount) << c.name;
        EXPECT_EQ(t.discarded, c.discardedCount) << c.name;
        EXPECT_EQ(t.keptForGood, c.forGoodCount) << c.name;
        EXPECT_EQ(t.lost, c.lost) << c.name;
        EXPECT_EQ(t.misfiled, c.misfiled) << c.name;
        EXPECT_EQ(t.twice, c.twice) << c.name;
    }
}

// Three files are written: a full one, one without player and car, and one with a further ending
// that must not be read.
TEST(ResultsCheck, KeptFilesAreReadAsTheyAreWritten) {
    const fs::path dir =
        fs::temp_directory_path() / ("grn-results-check-" + std::to_string(platform::current_process_id()));
    // A folder left by an earlier process with the same id would add its files to the result.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the text is on disk before it is
    // read. Of the two times here, 100.5 from time3 is the one expected, not 20.5 from _time1.
    std::ofstream(dir / "rally7_stage1_ab12.txt")
        << "{player=\"Ann\",rally_id=\"7\",stage_no=\"1\",_time1=\"20.5\",_car_id=\"3\",time3=\"100.5\","
           "setup=\"null\",rally_name=\"Chaos\",word=\"x\"}\n";
    // Fields absent from the file come back as empty strings, here the player and the car.
    std::ofstream(dir / "rally7_stage1.txt") << "{rally_id=\"7\",stage_no=\"1\",time3=\"100.5\"}\n";
    // Its rally 9 would show up as a third result if the ending were not told apart.
    std::ofstream(dir / "rally7_stage1_ab12.txt.grntmp") << "{rally_id=\"9\",stage_no=\"9\",time3=\"9\"}\n";
    auto kept = chaos::kept_results(dir);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<StageTime>{{"Ann", "7", "1", "100.5", "3"}, {"", "7", "1", "100.5", ""}}));
    fs::remove_all(dir);
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(chaos::kept_results(dir).empty());
}

// A text with fewer than five parts leaves the remaining fields empty, as the three-part key does
// with time and car.
TEST(ResultsCheck, ATimeTextSplitsIntoItsFields) {
    EXPECT_EQ(chaos::stage_time("Ann|7|1|100.5|3"), kAnn);
    EXPECT_EQ(chaos::stage_time("Ann|7|1"), (StageTime{"Ann", "7", "1", "", ""}));
}

}  // namespace
