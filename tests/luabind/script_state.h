#pragma once
// A fresh script state for binding tests, and a runner that reports what a
// chunk returned or raised.
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace bindtest {

struct Outcome {
    bool ok = false;
    std::string error;                // the message, when !ok
    std::vector<std::string> values;  // what the chunk returned, each through tostring
};

class ScriptState {
public:
    ScriptState() : L_(luaL_newstate(), &lua_close) { luaL_openlibs(L_.get()); }
    lua_State* get() const { return L_.get(); }

    // Runs `code` as a chunk named "script", in protected mode; the state's
    // stack is as before.
    Outcome run(const std::string& code) const {
        lua_State* L = L_.get();
        Outcome out;
        const int top = lua_gettop(L);
        if (luaL_loadbuffer(L, code.data(), code.size(), "=script") != 0 ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            const char* msg = lua_tostring(L, -1);
            out.error = msg ? msg : "(not a text)";
            lua_pop(L, 1);
        } else {
            out.ok = true;
            for (int i = top + 1; i <= lua_gettop(L); ++i) {
                lua_getglobal(L, "tostring");
                lua_pushvalue(L, i);
                lua_call(L, 1, 1);
                out.values.emplace_back(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            lua_settop(L, top);
        }
        return out;
    }

private:
    std::unique_ptr<lua_State, decltype(&lua_close)> L_;
};

}  // namespace bindtest
