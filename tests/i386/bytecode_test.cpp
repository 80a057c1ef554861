// Bytecode compiled for the i686 plug-in loads and runs in a 32-bit Lua.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

// Loads Lua chunks compiled beforehand and linked in as byte arrays into fresh Lua states. The
// probe chunk has its header compared byte by byte and is then run; the application chunk is only
// loaded, so its code never executes here.
extern const unsigned char probe_chunk[];
extern const std::size_t probe_chunk_size;

TEST(Bytecode32, HeaderHasFourByteSizes) {
    // signature, version 5.1, format 0, little endian, int 4, size_t 4, Instruction 4, number 8, floating
    const unsigned char want[12] = {0x1b, 0x4c, 0x75, 0x61, 0x51, 0x00, 0x01, 0x04, 0x04, 0x04, 0x08, 0x00};
    ASSERT_GE(probe_chunk_size, sizeof want);
    EXPECT_EQ(0, std::memcmp(probe_chunk, want, sizeof want));
}

TEST(Bytecode32, LoadsAndRunsWithExactDoubles) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(0, luaL_loadbuffer(L, reinterpret_cast<const char*>(probe_chunk), probe_chunk_size, "probe"));
    // Running the chunk defines the global function probe that is called next.
    ASSERT_EQ(0, lua_pcall(L, 0, 0, 0)) << lua_tostring(L, -1);
    lua_getglobal(L, "probe");
    lua_pushstring(L, "a");
    lua_pushnumber(L, 2);
    ASSERT_EQ(0, lua_pcall(L, 2, 2, 0)) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -2), "a/2");
    // Ten additions of 0.1 in IEEE doubles give 0.9999999999999999, not 1, so the exact comparison
    // exposes a constant that lost bits.
    double t = 0;
    for (int i = 0; i < 10; ++i) t += 0.1;
    EXPECT_EQ(lua_tonumber(L, -1), t);
    lua_close(L);
}

extern const unsigned char app_chunk[];
extern const std::size_t app_chunk_size;

TEST(Bytecode32, TheApplicationChunkLoads) {
    lua_State* L = luaL_newstate();
    EXPECT_EQ(0, luaL_loadbuffer(L, reinterpret_cast<const char*>(app_chunk), app_chunk_size,
                                 "support\\gravelrunner.luac"))
        << lua_tostring(L, -1);
    lua_close(L);
}
