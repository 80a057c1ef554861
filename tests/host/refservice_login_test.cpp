// The login dialog of the real application against the reference service:
// which user names reach the service as they were typed, and that every
// session the service hands out is taken as one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "database.h"
#include "hash/md5.h"
#include "service_fixture.h"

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

class RefServiceLogin : public PluginAgainstService {
protected:
    void SetUp() override {
        enter_folder("grn-login-");
        std::filesystem::create_directories("grndata");
        refservice::Options options;
        options.db = (dir_ / "service.db").string();
        {
            refservice::Database db;
            std::string error;
            ASSERT_TRUE(db.open(options.db, error)) << error;
            for (const auto& c : kNames) add_user(db, c.name);
        }
        start(options);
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

    // The login as the player makes it, the dialog drawn until it has the
    // service's answer; the status line it shows then.
    std::string log_in(const std::string& name) {
        lua_pushstring(L_, name.c_str());
        lua_setglobal(L_, "test_name");
        run("global.islogin = false; global.sess = ''");
        run(std::string("gui_stack:push(loginresult_gui, login_request(test_name, hashstring('") + kPassword +
            "')))");
        draw_until([&] { return eval("loginresult_gui.result") != eval("NET_PENDING"); }, 5'000);
        std::string status = eval("loginresult_gui.controls[1].txt");
        run("gui_stack:pop()");
        return status;
    }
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
