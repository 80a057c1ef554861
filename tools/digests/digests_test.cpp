/*
 * Renders the digest file from a generated demo game folder and package folder, and compares the
 * text with the committed file, with a second rendering after a change, and with the errors
 * expected for damaged input. The fixture lays both folders out afresh for each test, so a test
 * may alter or delete files freely. The last test checks what the others rest on: that the demo
 * generator gives the same bytes each time, without which the committed digests could not match.
 */
#include "digests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "demo_game.h"

namespace fs = std::filesystem;

namespace {

class DemoFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name in the path keeps tests of this fixture apart when they run at the same
        // time.
        dir_ = fs::temp_directory_path() /
               ("grn-digests-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run left behind, and also lets a test call SetUp again to get
        // undamaged folders.
        fs::remove_all(dir_);
        std::string error;
        ASSERT_TRUE(demo::lay_out_game_folder(game(), error)) << error;
        ASSERT_TRUE(demo::write_service_packages(packages(), error)) << error;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string game() const { return (dir_ / "game").string(); }
    std::string packages() const { return (dir_ / "packages").string(); }

    fs::path dir_;
};

// Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that cannot
// be opened gives an empty text.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(DemoFolders, CommittedFileMatchesDemoGameAndPackages) {
    std::string text, error;
    ASSERT_TRUE(digests::render(game(), packages(), text, error)) << error;
    EXPECT_EQ(read_whole(GRN_DIGESTS_FILE), text)
        << "scripts/features/digests.lua is out of date: build/native/bin/grn_digests --demo /tmp/demo > "
           "scripts/features/digests.lua";
}

TEST_F(DemoFolders, ChangedTrackFileChangesItsStageOnly) {
    std::string before, after, error;
    ASSERT_TRUE(digests::render(game(), packages(), before, error)) << error;
    // The stream is a temporary, so the added byte is flushed and the file closed before render
    // reads it.
    std::ofstream(dir_ / "game" / "Maps" / "track-54_M.mat", std::ios::binary | std::ios::app) << "x";
    ASSERT_TRUE(digests::render(game(), packages(), after, error)) << error;
    std::istringstream a(before), b(after);
    std::string la, lb;
    std::vector<std::string> changed;
    // Compares the two texts line by line and keeps the part before '=' of each differing line, so
    // a changed entry is reported as its key, indentation included.
    while (std::getline(a, la) && std::getline(b, lb))
        if (la != lb) changed.push_back(la.substr(0, la.find('=')));
    EXPECT_EQ(changed, std::vector<std::string>{"    [54] "});
}

TEST_F(DemoFolders, MissingFileOrMemberIsAnError) {
    std::string text, error;
    fs::remove(dir_ / "game" / "Maps" / "track-71_M.mat");
    EXPECT_FALSE(digests::render(game(), packages(), text, error));
    EXPECT_NE(error.find("track-71_M.mat"), std::string::npos) << error;

    // Brings back the deleted track file, so that the second error can only come from the tyres
    // archive.
    SetUp();
    std::ofstream(dir_ / "packages" / "physics" / "tyres.zip", std::ios::binary | std::ios::trunc)
        << "not a zip";
    EXPECT_FALSE(digests::render(game(), packages(), text, error));
    EXPECT_NE(error.find("tyres"), std::string::npos) << error;
}

TEST(DemoGame, SameBytesEveryTime) {
    const auto& packages = demo::service_packages();
    ASSERT_EQ(packages.size(), 18u);  // base, tyres, eight cars, eight models
    const fs::path dir = fs::temp_directory_path() / "grn-digests-twice";
    fs::remove_all(dir);
    std::string error;
    ASSERT_TRUE(demo::lay_out_game_folder((dir / "a").string(), error)) << error;
    ASSERT_TRUE(demo::lay_out_game_folder((dir / "b").string(), error)) << error;
    const std::string rbz = read_whole((dir / "a" / "Physics.rbz").string());
    EXPECT_EQ(rbz, read_whole((dir / "b" / "Physics.rbz").string()));
    // A few MiB, as the host's own archive.
    EXPECT_GT(rbz.size(), 2u << 20);
    // Together with the check above, the size must lie strictly between 2,097,152 and 8,388,608
    // bytes.
    EXPECT_LT(rbz.size(), 8u << 20);
    fs::remove_all(dir);
}

}  // namespace
