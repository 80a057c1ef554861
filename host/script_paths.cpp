// The application names files the Windows way ("grndata\error.log", any letter
// case). On Windows the standard io and os functions take such names as they
// are. Elsewhere (the Linux test hosts and the simulator) each function that
// takes a file name gets it through the platform's Windows path semantics
// first, so scripts behave the same on both. In the test builds the same
// functions, and the methods of an open file, are calls of the file layer's
// fault switch as well: a sweep makes the application's own reads, writes,
// renames and deletes fail or stop the process too.
#include <cerrno>
#include <cstring>
#include <string>

#include "luabind.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "script_host.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace grn {
namespace {

constexpr int kNoFaults = -1;

// Upvalue 1: the original function; upvalue 2: how many leading arguments
// are paths; upvalue 3: the file call it is (a platform::fs::Call) or
// kNoFaults. Strings among those arguments become native paths; everything
// else passes through untouched.
int adapted_call(lua_State* L) {
    const int paths = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    const int call = static_cast<int>(lua_tointeger(L, lua_upvalueindex(3)));
    if (call != kNoFaults && platform::fs::file_call(static_cast<platform::fs::Call>(call))) {
        // As the io library reports a failed call: nil, the message, the number.
        lua_pushnil(L);
        lua_pushstring(L, std::strerror(EIO));
        lua_pushinteger(L, EIO);
        return 3;
    }
    const int n = lua_gettop(L);
#if !defined(_WIN32)
    for (int i = 1; i <= paths && i <= n; ++i) {
        if (lua_type(L, i) == LUA_TSTRING) {
            luabind::guarded(L, [&] {
                luabind::push_bytes(L, platform::fs::native_path(lua_tostring(L, i)));
                return 1;
            });
            lua_replace(L, i);
        }
    }
#else
    (void)paths;
#endif
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces field `name` of the table on the top of the stack.
void adapt_field(lua_State* L, const char* name, int paths, int call) {
    lua_getfield(L, -1, name);
    lua_pushinteger(L, paths);
    lua_pushinteger(L, call);
    lua_pushcclosure(L, adapted_call, 3);
    lua_setfield(L, -2, name);
}

constexpr int faults(platform::fs::Call call) {
#if defined(GRN_FILE_FAULTS)
    return static_cast<int>(call);
#else
    (void)call;
    return kNoFaults;
#endif
}

}  // namespace

void adapt_file_names(lua_State* L) {
    using platform::fs::Call;
#if defined(_WIN32) && !defined(GRN_FILE_FAULTS)
    (void)L;
#else
    lua_getglobal(L, "io");
    adapt_field(L, "open", 1, faults(Call::open));
    // A failed open raises here, as io.lines does itself.
    adapt_field(L, "lines", 1, kNoFaults);
    adapt_field(L, "input", 1, kNoFaults);
    adapt_field(L, "output", 1, kNoFaults);
    lua_pop(L, 1);
    lua_getglobal(L, "os");
    adapt_field(L, "remove", 1, faults(Call::remove));
    adapt_field(L, "rename", 2, faults(Call::rename));
    lua_pop(L, 1);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    adapt_field(L, "loadfile", 1, kNoFaults);
    adapt_field(L, "dofile", 1, kNoFaults);
    lua_pop(L, 1);
#if defined(GRN_FILE_FAULTS)
    // An open file's methods: the io library keeps them in its handles' metatable.
    luaL_getmetatable(L, LUA_FILEHANDLE);
    if (lua_istable(L, -1)) {
        adapt_field(L, "read", 0, faults(Call::read));
        adapt_field(L, "write", 0, faults(Call::write));
        adapt_field(L, "flush", 0, faults(Call::write));
    }
    lua_pop(L, 1);
#endif
#endif
}

}  // namespace grn
