// Runs the Lua test files inside real plug-in objects. Each case of a file
// (registered with test(name, fn) by the file's top level) gets a fresh plug-in
// built with the embedded application and a recording game, in a fresh working
// folder that holds an empty "grndata". The file's `testhost` table drives the
// plug-in through the same protected calls the host's events make, and returns
// the recorded drawing calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo_game.h"
#include "host_memory.h"
#include "http/server_address.h"
#include "lua_test_files.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "plugin.h"
#include "process_state.h"
#include "recording_game.h"

extern "C" {
#include <lauxlib.h>
}

namespace fs = std::filesystem;

namespace {

// Tests leave read-only files behind on purpose; Windows refuses to delete
// those, and a folder left over would meet a later run with the same process
// number (Wine's are small and come round again).
void remove_tree(const fs::path& dir, std::error_code& ec) {
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    ec.clear();
    fs::remove_all(dir, ec);
}

// A fresh, empty working folder with "grndata" in it, current while alive.
class WorkFolder {
public:
    WorkFolder() : previous_(fs::current_path()) {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() / ("grn-lua-" + std::to_string(platform::current_process_id()) +
                                            "-" + std::to_string(counter++));
        std::error_code ec;
        remove_tree(dir_, ec);
        if (ec) throw fs::filesystem_error("cannot clear the working folder", dir_, ec);
        fs::create_directories(dir_ / "grndata");
        fs::current_path(dir_);
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::current_path(previous_, ec);
        remove_tree(dir_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

private:
    fs::path previous_;
    fs::path dir_;
};

// One plug-in object with the application, the prelude and one test file.
class Session {
public:
    explicit Session(const LuaSource& file) {
        testhost::HostMemory::ensure();
        auto& state = grn::process();
        state.menuActive = false;
        state.inStage = false;
        // Nothing listens there: the plug-in starts offline at once.
        grn::http::set_server("127.0.0.1", 1);
        plugin_ = std::make_unique<GravelrunnerPlugin>(static_cast<IRBRGame*>(game_.as_game()),
                                                       grn::embedded_chunk());
        L_ = plugin_->script().state();
        install_testhost();
        loaded_ = load(kPrelude) && load(file);
    }

    bool loaded() const { return loaded_; }
    const std::string& load_error() const { return error_; }

    std::vector<std::string> case_names() {
        std::vector<std::string> names;
        lua_getglobal(L_, "__cases");
        const int n = lua_istable(L_, -1) ? static_cast<int>(lua_objlen(L_, -1)) : 0;
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L_, -1, i);
            lua_getfield(L_, -1, "name");
            names.emplace_back(lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?");
            lua_pop(L_, 2);
        }
        lua_pop(L_, 1);
        return names;
    }

    // Runs case `index` (1-based); "" when it passed, "skip: ..." when it
    // skipped, otherwise the failure with its file and line.
    std::string run_case(int index) {
        const int top = lua_gettop(L_);
        lua_getglobal(L_, "__run_case");
        lua_pushinteger(L_, index);
        std::string result;
        if (lua_pcall(L_, 1, 1, 0) != 0) {
            result = "the prelude failed: " + std::string(lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "");
        } else if (lua_isstring(L_, -1)) {
            result = lua_tostring(L_, -1);
        }
        lua_settop(L_, top);
        return result;
    }

private:
    bool load(const LuaSource& src) {
        const std::string chunkname = std::string("@tests/lua/") + src.stem + ".lua";
        if (luaL_loadbuffer(L_, reinterpret_cast<const char*>(src.data), src.size, chunkname.c_str()) != 0 ||
            lua_pcall(L_, 0, 0, 0) != 0) {
            error_ = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "(no message)";
            lua_settop(L_, 0);
            return false;
        }
        return true;
    }

    static Session& self(lua_State* L) {
        return *static_cast<Session*>(lua_touserdata(L, lua_upvalueindex(1)));
    }
    static bool arg_bool(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
    static float arg_float(lua_State* L, int i) { return static_cast<float>(luaL_optnumber(L, i, 0)); }
    static const char* arg_text(lua_State* L, int i) { return luaL_optstring(L, i, ""); }

    // testhost.event(key, up, down, left, right, select) and friends: the host
    // operations of the plug-in object, or the protected handler call that the
    // key hook and the frame hook make.
    static int draw(lua_State* L) {
        self(L).plugin_->DrawFrontEnd();
        return 0;
    }
    static int event(lua_State* L) {
        const auto key = static_cast<char>(static_cast<int>(luaL_optnumber(L, 1, 0)));
        self(L).plugin_->FrontEndEvent(key, arg_bool(L, 2), arg_bool(L, 3), arg_bool(L, 4), arg_bool(L, 5),
                                       arg_bool(L, 6));
        return 0;
    }
    static int tick(lua_State* L) {
        self(L).plugin_->TickFrontEnd(arg_float(L, 1));
        return 0;
    }
    static int start(lua_State* L) {
        self(L).plugin_->StageStarted(static_cast<int>(luaL_optnumber(L, 1, 0)), arg_text(L, 2),
                                      arg_bool(L, 3));
        return 0;
    }
    static int checkpoint(lua_State* L) {
        self(L).plugin_->CheckPoint(arg_float(L, 1), static_cast<int>(luaL_optnumber(L, 2, 0)),
                                    arg_text(L, 3));
        return 0;
    }
    static int result(lua_State* L) {
        self(L).plugin_->HandleResult(arg_float(L, 1), arg_float(L, 2), arg_float(L, 3), arg_text(L, 4));
        return 0;
    }
    static int frame(lua_State* L) {
        self(L).plugin_->script().call_handler("_DO_FRAME");
        return 0;
    }
    static int back(lua_State* L) {
        self(L).plugin_->script().call_handler("_BACK");
        return 0;
    }
    static int escape(lua_State* L) {
        self(L).plugin_->script().call_handler("_ESCAPE");
        return 0;
    }
    // Each recorded call as { op = name, arguments... } in the method's order:
    // WriteGameMessage takes its text first, the others last.
    static int calls(lua_State* L) {
        const auto& recorded = self(L).game_.calls;
        lua_createtable(L, static_cast<int>(recorded.size()), 0);
        int i = 0;
        for (const auto& c : recorded) {
            lua_createtable(L, static_cast<int>(c.nums.size()) + 1, 1);
            lua_pushstring(L, c.op.c_str());
            lua_setfield(L, -2, "op");
            const bool hasText = c.op == "WriteText" || c.op == "WriteGameMessage" || c.op == "StartGame";
            const bool textFirst = c.op == "WriteGameMessage";
            int n = 0;
            if (hasText && textFirst) {
                lua_pushlstring(L, c.text.data(), c.text.size());
                lua_rawseti(L, -2, ++n);
            }
            for (double v : c.nums) {
                lua_pushnumber(L, v);
                lua_rawseti(L, -2, ++n);
            }
            if (hasText && !textFirst) {
                lua_pushlstring(L, c.text.data(), c.text.size());
                lua_rawseti(L, -2, ++n);
            }
            lua_rawseti(L, -2, ++i);
        }
        return 1;
    }
    static int clear_calls(lua_State* L) {
        self(L).game_.clear();
        return 0;
    }
    // Fixture folders, made with the standard library's own separators.
    static int mkdir(lua_State* L) {
        std::error_code ec;
        fs::create_directories(luaL_checkstring(L, 1), ec);
        lua_pushboolean(L, !ec);
        return 1;
    }

    // testhost.set_read_only(path, flag): the attribute the game's files may
    // carry, set the way the platform layer reads it.
    static int set_read_only(lua_State* L) {
        lua_pushboolean(L, platform::fs::set_read_only(luaL_checkstring(L, 1), lua_toboolean(L, 2) != 0));
        return 1;
    }

    // testhost.fail_file_call(k): the k-th file call from now fails as the
    // system's would; testhost.file_faults_off() counts them again, failing
    // none; testhost.file_calls() and testhost.failed_file_call() tell how
    // many came since and which one failed ("" when none did).
    static int fail_file_call(lua_State* L) {
        platform::fs::faults::arm(platform::fs::faults::Kind::fail,
                                  static_cast<unsigned long>(luaL_checknumber(L, 1)));
        return 0;
    }
    static int file_faults_off(lua_State*) {
        platform::fs::faults::count_only();
        return 0;
    }
    static int file_calls(lua_State* L) {
        lua_pushnumber(L, static_cast<lua_Number>(platform::fs::faults::calls()));
        return 1;
    }
    static int failed_file_call(lua_State* L) {
        lua_pushstring(L, platform::fs::faults::fired_call().c_str());
        return 1;
    }

    // testhost.demo_game(): the demo game folder laid out in the working
    // folder, as the simulator's player has it.
    static int demo_game(lua_State* L) {
        std::string error;
        const bool made = demo::lay_out_game_folder(".", error);
        if (!made) return luaL_error(L, "demo game: %s", error.c_str());
        return 0;
    }
    // testhost.demo_package("physics/base.zip"): the bytes the reference
    // service serves under plugin/data/ and that path, or nil.
    static int demo_package(lua_State* L) {
        const demo::Package* p = demo::find_package(luaL_checkstring(L, 1));
        if (p)
            lua_pushlstring(L, p->bytes.data(), p->bytes.size());
        else
            lua_pushnil(L);
        return 1;
    }

    void install_testhost() {
        const luaL_Reg functions[] = {
            {"draw", draw},
            {"event", event},
            {"tick", tick},
            {"start", start},
            {"checkpoint", checkpoint},
            {"result", result},
            {"frame", frame},
            {"back", back},
            {"escape", escape},
            {"calls", calls},
            {"clear_calls", clear_calls},
            {"mkdir", mkdir},
            {"set_read_only", set_read_only},
            {"demo_game", demo_game},
            {"demo_package", demo_package},
            {"fail_file_call", fail_file_call},
            {"file_faults_off", file_faults_off},
            {"file_calls", file_calls},
            {"failed_file_call", failed_file_call},
        };
        lua_newtable(L_);
        for (const auto& f : functions) {
            lua_pushlightuserdata(L_, this);
            lua_pushcclosure(L_, f.func, 1);
            lua_setfield(L_, -2, f.name);
        }
        lua_setglobal(L_, "testhost");
    }

    testhost::RecordingGame game_;
    std::unique_ptr<GravelrunnerPlugin> plugin_;
    lua_State* L_ = nullptr;
    bool loaded_ = false;
    std::string error_;
};

class LuaCase : public ::testing::Test {
public:
    LuaCase(const LuaSource* file, int index) : file_(file), index_(index) {}
    void TestBody() override {
        WorkFolder folder;
        Session session(*file_);
        ASSERT_TRUE(session.loaded()) << session.load_error();
        const std::string outcome = session.run_case(index_);
        platform::fs::faults::count_only();  // a case's armed call fails nothing after it
        if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.substr(6);
        if (!outcome.empty()) ADD_FAILURE() << outcome;
    }

private:
    const LuaSource* file_;
    int index_;
};

class LoadFailure : public ::testing::Test {
public:
    explicit LoadFailure(std::string message) : message_(std::move(message)) {}
    void TestBody() override { FAIL() << message_; }

private:
    std::string message_;
};

std::string identifier(const std::string& s) {
    std::string out;
    for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (std::size_t f = 0; f < kLuaTestFileCount; ++f) {
        const LuaSource* file = &kLuaTestFiles[f];
        std::vector<std::string> names;
        std::string failure;
        {
            WorkFolder folder;
            Session session(*file);
            if (session.loaded())
                names = session.case_names();
            else
                failure = session.load_error();
        }
        if (!failure.empty() || names.empty()) {
            if (failure.empty()) failure = "the file registers no test";
            ::testing::RegisterTest(file->stem, "load", nullptr, nullptr, __FILE__, __LINE__,
                                    [failure]() -> ::testing::Test* { return new LoadFailure(failure); });
            continue;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            ::testing::RegisterTest(file->stem, identifier(names[i]).c_str(), nullptr, names[i].c_str(),
                                    __FILE__, __LINE__,
                                    [file, index]() -> ::testing::Test* { return new LuaCase(file, index); });
        }
    }
    return RUN_ALL_TESTS();
}
