// The login dialog of the real application against the reference service:
// which user names reach the service as they were typed, and that every
// session the service hands out is taken as one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "database.h"
#include "hash/md5.h"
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

constexpr char kPassword[] = "rally";

struct NameCase {
    const char* name;
    bool reachesUnchanged;  // false: the service percent-decodes it into another name
};

// urlescape escapes "&", "=", "+" and turns blanks into "+", which the service
// decodes back; "%" goes as it is, and the service decodes "%" followed by two
// hexadecimal digits.
const NameCase kNames[] = {
    {"plain", true}, {"x+y", true}, {"a&b", true},   {"k=v", true},  {"two words", true},
    {"50%", true},   {"%zz", true}, {"a%41", false}, {"%2B", false}, {"[Team]Driver", true},
};

class RefServiceLogin : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("grn-login-" + std::to_string(platform::current_process_id()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "grndata");
        fs::current_path(dir_);

        refservice::Options options;
        options.db = (dir_ / "service.db").string();
        {
            refservice::Database db;
            std::string error;
            ASSERT_TRUE(db.open(options.db, error)) << error;
            for (const auto& c : kNames) add_user(db, c.name);
        }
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
        fs::current_path(previous_, ec);
        fs::remove_all(dir_, ec);
    }

    static void add_user(refservice::Database& db, const std::string& name) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "INSERT INTO users (name, passkey) VALUES (?, ?);", -1, &st,
                                     nullptr),
                  SQLITE_OK);
        const std::string key = grn::hash::md5_hex(kPassword);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, key.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << name;
        sqlite3_finalize(st);
    }

    void run(const std::string& lua) { ASSERT_EQ(0, luaL_dostring(L_, lua.c_str())) << lua_tostring(L_, -1); }
    std::string eval(const std::string& expr) {
        if (luaL_dostring(L_, ("return tostring(" + expr + ")").c_str()) != 0) return "error";
        std::string v = lua_tostring(L_, -1);
        lua_pop(L_, 1);
        return v;
    }

    // The login as the player makes it, the dialog drawn until it has the
    // service's answer; the status line it shows then.
    std::string log_in(const std::string& name) {
        lua_pushstring(L_, name.c_str());
        lua_setglobal(L_, "test_name");
        run("global.islogin = false; global.sess = ''");
        run(std::string("gui_stack:push(loginresult_gui, login_request(test_name, hashstring('") + kPassword +
            "')))");
        for (int i = 0; i < 500 && eval("loginresult_gui.result") == eval("NET_PENDING"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            plugin_->DrawFrontEnd();
        }
        std::string status = eval("loginresult_gui.controls[1].txt");
        run("gui_stack:pop()");
        return status;
    }

    testhost::RecordingGame game_;
    std::unique_ptr<GravelrunnerPlugin> plugin_;
    lua_State* L_ = nullptr;
    refservice::Service service_;
    fs::path previous_, dir_;
};

TEST_F(RefServiceLogin, NamesThatReachTheServiceUnchangedLogInAndTheirSessionIsTaken) {
    ASSERT_EQ(eval("startup_mode"), "preload");
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        const std::string status = log_in(c.name);
        if (c.reachesUnchanged) {
            EXPECT_EQ(status, "OK");
            EXPECT_EQ(eval("global.islogin"), "true");
            const std::string sess = eval("global.sess");
            EXPECT_EQ(sess.rfind("sid=", 0), 0u) << sess;
            EXPECT_EQ(eval("is_session(global.sess)"), "true");
        } else {
            EXPECT_EQ(status, "Bad Login. Retry?");
            EXPECT_EQ(eval("global.islogin"), "false");
        }
    }
}

}  // namespace
