// The physics files of the real application against the reference service:
// the packages it serves under plugin/data/physics/ install into the demo game
// folder and match the committed expected digests, by the blocking download
// and by the worker's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "demo_game.h"
#include "host_memory.h"
#include "http/server_address.h"
#include "options.h"
#include "platform/process.h"
#include "plugin.h"
#include "process_state.h"
#include "recording_game.h"
#include "service.h"

extern "C" {
#include <lauxlib.h>
}

namespace fs = std::filesystem;

namespace {

class RefServicePhysics : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("grn-physics-" + std::to_string(platform::current_process_id()));
        fs::remove_all(dir_);
        std::string error;
        ASSERT_TRUE(demo::lay_out_game_folder(dir_.string(), error)) << error;
        fs::current_path(dir_);

        ASSERT_TRUE(service_.start(refservice::Options{}, error)) << error;
        grn::http::set_server("127.0.0.1", service_.port());

        testhost::HostMemory::ensure();
        auto& state = grn::process();
        state.menuActive = false;
        state.inStage = false;
        plugin_ = std::make_unique<GravelrunnerPlugin>(static_cast<IRBRGame*>(game_.as_game()),
                                                       grn::embedded_chunk());
        state.currentPlugin = plugin_.get();
        L_ = plugin_->script().state();
    }
    void TearDown() override {
        grn::process().currentPlugin = nullptr;
        plugin_.reset();
        service_.stop();
        grn::http::reset_server();
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(dir_, ec);
    }

    void run(const std::string& lua) { ASSERT_EQ(0, luaL_dostring(L_, lua.c_str())) << lua_tostring(L_, -1); }
    std::string eval(const std::string& expr) {
        if (luaL_dostring(L_, ("return tostring(" + expr + ")").c_str()) != 0) return "error";
        std::string v = lua_tostring(L_, -1);
        lua_pop(L_, 1);
        return v;
    }

    testhost::RecordingGame game_;
    std::unique_ptr<GravelrunnerPlugin> plugin_;
    lua_State* L_ = nullptr;
    refservice::Service service_;
    fs::path previous_, dir_;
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
    for (int i = 0; i < 1000 && eval("physics_done") != "true"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        plugin_->DrawFrontEnd();
    }
    ASSERT_EQ(eval("physics_done"), "true");
    EXPECT_EQ(eval("physics:check_hash()"), "true");
}

}  // namespace
