// The results chain check: a result the plug-in was given counts as safe only
// when the service holds that stage with that time or the kept file holds it.
#include "results.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// One row of the table: what the service holds and what is on disk, against the tally expected.
// `stored` maps rally|stage to a time, while `kept` holds the whole rally|stage|time string.
struct Case {
    const char* name;
    std::map<std::string, std::string> stored;
    std::set<std::string> kept;
    // The two counts are independent: a result both stored and kept adds to each, so their sum can
    // exceed the number given.
    long storedCount, keptCount;
    std::vector<std::string> lost;
};

TEST(ResultsCheck, AResultIsStoredWithItsTimeOrKeptElseLost) {
    // The tally cuts at the last bar, so "7|1|100.5" is looked up as "7|1" and its time compared
    // as the text "100.5".
    const std::vector<std::string> given = {"7|1|100.5", "8|2|200"};
    const Case cases[] = {
        {"both stored", {{"7|1", "100.5"}, {"8|2", "200"}}, {}, 2, 0, {}},
        {"one stored, one kept", {{"7|1", "100.5"}}, {"8|2|200"}, 1, 1, {}},
        {"stored and still kept (reply lost)", {{"7|1", "100.5"}, {"8|2", "200"}}, {"8|2|200"}, 2, 1, {}},
        {"the kept file dropped", {{"7|1", "100.5"}}, {}, 1, 0, {"8|2|200"}},
        {"the stage stored with another time", {{"7|1", "100.5"}, {"8|2", "201"}}, {}, 1, 0, {"8|2|200"}},
        {"kept for another stage", {}, {"7|2|100.5", "8|2|200"}, 0, 1, {"7|1|100.5"}},
    };
    for (const auto& c : cases) {
        const auto t = chaos::tally_results(given, c.stored, c.kept);
        EXPECT_EQ(t.stored, c.storedCount) << c.name;
        EXPECT_EQ(t.kept, c.keptCount) << c.name;
        EXPECT_EQ(t.lost, c.lost) << c.name;
    }
}

TEST(ResultsCheck, KeptFilesAreReadAsTheyAreWritten) {
    const fs::path dir =
        fs::temp_directory_path() / ("grn-results-check-" + std::to_string(platform::current_process_id()));
    // A process id can come round again, so leftovers under the same name are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // folder is read.
    std::ofstream(dir / "rally7_stage1.txt")
        << "{player=\"demo\",rally_id=\"7\",stage_no=\"1\",_time1=\"20.5\",time3=\"100.5\",setup=\"null\"}\n";
    // The extension here is ".grntmp", not ".txt", so 9|9|9 must not show up in the set.
    std::ofstream(dir / "rally7_stage1.txt.grntmp") << "{rally_id=\"9\",stage_no=\"9\",time3=\"9\"}\n";
    EXPECT_EQ(chaos::kept_results(dir), (std::set<std::string>{"7|1|100.5"}));
    fs::remove_all(dir);
    // With the folder gone the iterator's constructor sets the error code, and the loop ends
    // before its first pass.
    EXPECT_TRUE(chaos::kept_results(dir).empty());
}

}  // namespace
