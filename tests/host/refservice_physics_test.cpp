// The physics files of the real application against the reference service:
// the packages it serves under plugin/data/physics/ install into the demo game
// folder and match the committed expected digests, by the blocking download
// and by the worker's.
#include <gtest/gtest.h>

#include <string>

#include "demo_game.h"
#include "service_fixture.h"

namespace {

class RefServicePhysics : public PluginAgainstService {
protected:
    void SetUp() override {
        enter_folder("grn-physics-");
        std::string error;
        ASSERT_TRUE(demo::lay_out_game_folder(dir_.string(), error)) << error;
        start(refservice::Options{});
    }
};

TEST_F(RefServicePhysics, ServedPackagesInstallAndMatchTheExpectedDigests) {
    ASSERT_EQ(eval("physics:check_hash()"), "false");
    run("physics:install()");
    EXPECT_EQ(eval("physics:check_hash()"), "true");
    // The host's folder rebuilt from the staging copy, as a stage start does.
    EXPECT_NE(eval("physics:get_hash()"), eval("physics.hash")) << "the stock archive is not the service's";
    run("deltree('Physics'); zip_dir('grndata', 'Physics', 'Physics.rbz')");
    EXPECT_EQ(eval("physics:get_hash()"), eval("physics.hash"));
}

TEST_F(RefServicePhysics, WorkerDownloadReplacesAChangedFile) {
    run("physics:install()");
    run("dump('changed', 'grndata\\\\tyres\\\\pirelli\\\\tyres.lsp')");
    ASSERT_EQ(eval("physics:check_hash()"), "false");
    run("physics_done = false; createworker(function() physics:co_install(); physics_done = true end)");
    draw_until([&] { return eval("physics_done") == "true"; });
    ASSERT_EQ(eval("physics_done"), "true");
    EXPECT_EQ(eval("physics:check_hash()"), "true");
}

}  // namespace
