#pragma once
// The real application against the reference service in the same process: a
// private folder as the game's, the service on loopback, the plug-in object
// made as the game makes it, and Lua run or read in its script state.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

class PluginAgainstService : public ::testing::Test {
protected:
    // A new empty folder named after `prefix` becomes the current one.
    void enter_folder(const std::string& prefix) {
        namespace fs = std::filesystem;
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / (prefix + std::to_string(platform::current_process_id()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }

    // The service with `options`, then the plug-in pointed at it.
    void start(const refservice::Options& options) {
        std::string error;
        ASSERT_TRUE(service_.start(options, error)) << error;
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
        if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    void run(const std::string& lua) { ASSERT_EQ(0, luaL_dostring(L_, lua.c_str())) << lua_tostring(L_, -1); }

    std::string eval(const std::string& expr) {
        if (luaL_dostring(L_, ("return tostring(" + expr + ")").c_str()) != 0) return "error";
        std::string v = lua_tostring(L_, -1);
        lua_pop(L_, 1);
        return v;
    }

    // Draws menu frames, as the game does while the player waits, until `done`
    // holds or about `limit_ms` have passed.
    template <typename Done>
    void draw_until(Done done, int limit_ms = 10'000) {
        for (int waited = 0; waited < limit_ms && !done(); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            plugin_->DrawFrontEnd();
        }
    }

    testhost::RecordingGame game_;
    std::unique_ptr<GravelrunnerPlugin> plugin_;
    lua_State* L_ = nullptr;
    refservice::Service service_;
    std::filesystem::path previous_, dir_;
};
