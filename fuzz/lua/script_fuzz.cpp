#include "script_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr std::size_t kCounters = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"))) std::uint8_t g_counters[kCounters];
std::uintptr_t g_previous = 0;

// Edges between lines: the source's identity (its interned name) and the line,
// hashed with the line before.
void on_line(lua_State* L, lua_Debug* ar) {
    if (!lua_getinfo(L, "S", ar)) return;
    const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(ar->source) * 31u + static_cast<unsigned>(ar->currentline);
    const std::uintptr_t edge = (here ^ (g_previous >> 1)) * 0x9E3779B97F4A7C15ull;
    g_counters[(edge >> 40) % kCounters]++;
    g_previous = here;
}

[[noreturn]] void die(const char* what, const char* message) {
    std::fprintf(stderr, "fuzz harness: %s: %s\n", what, message ? message : "(no message)");
    std::abort();
}

int l_fail(lua_State* L) { die("rule broken", luaL_optstring(L, 1, "")); }

void load(lua_State* L, const char* chunkname, const char* data, std::size_t size) {
    if (luaL_loadbuffer(L, data, size, chunkname) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        die(chunkname, lua_tostring(L, -1));
}

}  // namespace

ScriptFuzzer::ScriptFuzzer(const EmbeddedScript* scripts, std::size_t count, const char* harness) {
    L_ = luaL_newstate();
    if (!L_) die("state", "no memory");
    luaL_openlibs(L_);
    lua_register(L_, "fail", l_fail);
    for (std::size_t i = 0; i < count; ++i)
        load(L_, scripts[i].chunkname, reinterpret_cast<const char*>(scripts[i].data), scripts[i].size);
    load(L_, "@harness", harness, std::strlen(harness));
    lua_sethook(L_, on_line, LUA_MASKLINE, 0);
}

void ScriptFuzzer::run(const std::uint8_t* data, std::size_t size) {
    g_previous = 0;
    lua_getglobal(L_, "check");
    lua_pushlstring(L_, reinterpret_cast<const char*>(data), size);
    // check() catches what the scripts raise; an error here is the harness's.
    if (lua_pcall(L_, 1, 0, 0) != 0) die("harness", lua_tostring(L_, -1));
    // A full collection now and then keeps leaks visible as growth.
    if (++runs_ % 256 == 0) lua_gc(L_, LUA_GCCOLLECT, 0);
}

// The script state lives from input to input, so the Lua heap always holds
// memory that a leak check after one input would report; growth shows in the
// fuzzer's RSS figure instead. Leak detection is off unless asked for.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-detect_leaks=", 14) == 0) return 0;
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    static char off[] = "-detect_leaks=0";
    args.push_back(off);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
