#pragma once
// A bare script state for the family tests: the standard libraries and
// whatever the test registers, with chunks run protected.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <string>

namespace testfiles {

class Lua {
public:
    Lua() : L_(luaL_newstate()) { luaL_openlibs(L_); }
    ~Lua() { lua_close(L_); }
    Lua(const Lua&) = delete;
    Lua& operator=(const Lua&) = delete;
    lua_State* get() const { return L_; }

    // Runs `code`; empty on success, otherwise the error message.
    std::string run(const std::string& code) {
        if (luaL_loadbuffer(L_, code.data(), code.size(), "test") != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
            std::string message = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "(no message)";
            lua_pop(L_, 1);
            return message;
        }
        return {};
    }

    // The first value of `expression` as text (tostring; nil when it gives none),
    // or "error: <message>".
    std::string eval(const std::string& expression) {
        const std::string err = run("__result = tostring((" + expression + "))");
        if (!err.empty()) return "error: " + err;
        lua_getglobal(L_, "__result");
        std::string value(lua_tostring(L_, -1), lua_objlen(L_, -1));
        lua_pop(L_, 1);
        return value;
    }

    // Empty when `call` raises the binding's argument error of function
    // `name`, otherwise what happened instead.
    std::string argument_error_missing(const std::string& call, const std::string& name) {
        const std::string err = run(call);
        if (err.find("error in function '" + name + "'.") != std::string::npos) return {};
        return call + " gave " + (err.empty() ? "no error" : "'" + err + "'");
    }

private:
    lua_State* L_;
};

}  // namespace testfiles
