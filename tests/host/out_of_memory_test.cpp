// A failed allocation in the plug-in's C++ code: inside a native script
// function it becomes Lua's "not enough memory" error in the script; in a
// host call (the frame routine, DrawResults) it stays inside the plug-in.
// The failure is injected by this program's own operator new, which throws
// std::bad_alloc for the next allocation of the thread when armed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#endif

#include "frame_hook.h"
#include "host_memory.h"
#include "http/server_address.h"
#include "plugin.h"
#include "process_state.h"
#include "recorded_calls.h"
#include "recording_game.h"

extern "C" {
#include <lauxlib.h>
}

extern const unsigned char chunk_recorder[];
extern const std::size_t chunk_recorder_size;

namespace {

thread_local bool g_fail_next = false;

void* allocate(std::size_t n) {
    if (g_fail_next) {
        g_fail_next = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Scalar forms only, all on malloc and free, so that every pair matches
// (the sanitizers check that they do).
void* operator new(std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::HostMemory::ensure();
        grn::http::set_server("127.0.0.1", 1);
        auto& s = grn::process();
        plugin = std::make_unique<GravelrunnerPlugin>(static_cast<IRBRGame*>(game.as_game()),
                                                      grn::Chunk{chunk_recorder, chunk_recorder_size});
        s.currentPlugin = plugin.get();
        s.menuActive = true;
        s.overlayMode = 0;
        L = plugin->script().state();
    }
    void TearDown() override {
        g_fail_next = false;
        grn::process().currentPlugin = nullptr;
        plugin.reset();
    }
    // Runs `lua` protected with the next allocation failing; the error text,
    // or "" when it ran through.
    std::string run_failing(const std::string& lua) {
        const int top = lua_gettop(L);
        if (luaL_loadstring(L, lua.c_str()) != 0) return "does not compile";
        g_fail_next = true;
        const int status = lua_pcall(L, 0, 0, 0);
        g_fail_next = false;
        std::string error = status != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, top);
        return error;
    }

    testhost::RecordingGame game;
    std::unique_ptr<GravelrunnerPlugin> plugin;
    lua_State* L = nullptr;
};

// Texts longer than any in-place string buffer, so the C++ side allocates.
const std::string kLong(80, 'x');
const std::string kLongPath = "grndata\\" + kLong + "\\file.txt";

TEST_F(OutOfMemory, ANativeFunctionRaisesTheScriptsMemoryError) {
    const std::string calls[] = {
        "is_file('" + kLongPath + "')",
        "mkpath('" + kLongPath + "')",
        "CopyFile('" + kLongPath + "', '" + kLongPath + ".b', 0)",
        "replace_file('" + kLongPath + "', '" + kLongPath + ".b')",
        "copy_dir('" + kLongPath + "', '" + kLongPath + "')",
        "hash_begin() hash_end()",
        "mhashstring('" + kLong + "', 'x')",
        "base64_enc('" + kLong + "')",
        "base64_dec('" + kLong + "')",
        "stringtrimlen('" + kLong + "', 100)",
        "addmultimsg('" + kLong + "', 1, 0, 0, 0, 1, 1, 1, 1)",
        "setreplayname('" + kLong + "')",
        "gettyredata()",
    };
    for (const auto& call : calls) {
        EXPECT_EQ(run_failing(call), "not enough memory") << call;
        EXPECT_EQ(lua_gettop(L), 0) << call;
    }
    // The state goes on working.
    ASSERT_EQ(0, luaL_dostring(L, ("return base64_enc('" + kLong + "')").c_str()));
    EXPECT_TRUE(lua_isstring(L, -1));
}

TEST_F(OutOfMemory, HostCallsDoNotThrow) {
    ASSERT_EQ(0, luaL_dostring(L, ("addmultimsg('" + kLong + "', 5, 0, 0, 0, 1, 1, 1, 1)").c_str()));
    g_fail_next = true;  // the frame's first allocation: the drawing of the message
    EXPECT_NO_THROW(grn_frame_routine());
    g_fail_next = false;

    const std::string player(31, 'p');
    plugin->HandleResult(30.5f, 61.25f, 95.5f, player.c_str());
    g_fail_next = true;  // the results text's first line
    EXPECT_NO_THROW(plugin->DrawResults());
    g_fail_next = false;

    // Both work again once memory is back.
    game.clear();
    plugin->DrawResults();
    EXPECT_EQ(game.calls_named("WriteText").size(), 5u);
}

// The script state's own allocator failing, as in a 32-bit game whose address
// space is used up: the next allocation that grows a block fails once.
struct FailingLuaAllocator {
    lua_Alloc real = nullptr;
    void* realData = nullptr;
    bool armed = false;
    static void* alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* self = static_cast<FailingLuaAllocator*>(ud);
        if (self->armed && nsize > osize) {
            self->armed = false;
            return nullptr;
        }
        return self->real(self->realData, ptr, osize, nsize);
    }
};

// The arguments of a host event are made before the handler runs: a failed
// allocation there must cost the event, never the game (Lua ends the process
// when an error is raised outside every protected call).
TEST_F(OutOfMemory, AFailedAllocationWhileAHostEventIsPreparedCostsOnlyThatEvent) {
    FailingLuaAllocator failing;
    failing.real = lua_getallocf(L, &failing.realData);
    lua_setallocf(L, &FailingLuaAllocator::alloc, &failing);
    const std::string player = "a player name the state has never seen " + kLong;
    failing.armed = true;
    plugin->StageStarted(3, player.c_str(), false);
    EXPECT_FALSE(failing.armed);  // the failure did happen
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(grn::process().inStage);
    const int before = recorded_calls(L, "_STAGE_STARTED");
    plugin->StageStarted(4, player.c_str(), false);
    EXPECT_EQ(recorded_calls(L, "_STAGE_STARTED"), before + 1);
    lua_setallocf(L, failing.real, failing.realData);
}

}  // namespace

namespace {

bool descriptor_open(int fd) {
#if defined(_WIN32)
    return _get_osfhandle(fd) != -1;
#else
    return fcntl(fd, F_GETFD) != -1;
#endif
}

// Counts the allocations that grow a block and fails the one numbered
// `fail_at` (once), so a sweep can fail every allocation of a start-up in turn.
struct CountingAllocator {
    long grows = 0;
    long fail_at = 0;
    bool failed = false;
    static void* alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* self = static_cast<CountingAllocator*>(ud);
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        if (nsize > osize && ++self->grows == self->fail_at) {
            self->failed = true;
            return nullptr;
        }
        return std::realloc(ptr, nsize);
    }
};

// Lua ends the process when an error is raised outside every protected call,
// and creating the state, registering the native functions, remembering the
// plug-in and handing the script its game all allocate. Whichever allocation
// of a start-up fails, the host gets a plug-in that answers its calls.
TEST(OutOfMemoryAtStartUp, AnyFailedAllocationCostsAtMostTheScript) {
    testhost::HostMemory::ensure();
    grn::http::set_server("127.0.0.1", 1);
    CountingAllocator counting;
    grn::ScriptHost::use_allocator(&CountingAllocator::alloc, &counting);
    const grn::Chunk chunk{chunk_recorder, chunk_recorder_size};
    long total = 0;
    {
        testhost::RecordingGame game;
        GravelrunnerPlugin plugin(static_cast<IRBRGame*>(game.as_game()), chunk);
        total = counting.grows;
    }
    ASSERT_GT(total, 100);
    // Every allocation of the registration and the first steps, then a sample.
    for (long k = 1; k <= total; k += k < 600 ? 1 : 17) {
        counting = CountingAllocator{0, k, false};
        testhost::RecordingGame game;
        auto plugin = std::make_unique<GravelrunnerPlugin>(static_cast<IRBRGame*>(game.as_game()), chunk);
        EXPECT_TRUE(counting.failed) << "allocation " << k;
        grn::process().currentPlugin = plugin.get();
        plugin->DrawFrontEnd();
        plugin->TickFrontEnd(0.02f);
        if (lua_State* L = plugin->script().state()) EXPECT_EQ(lua_gettop(L), 0) << "allocation " << k;
        grn::process().currentPlugin = nullptr;
    }
    grn::ScriptHost::use_allocator(nullptr, nullptr);
    // Lua 5.1's io library leaves a standard file half made when an allocation
    // fails there, and closing the state then closed it for the process.
    for (int fd = 0; fd <= 2; ++fd) EXPECT_TRUE(descriptor_open(fd)) << "descriptor " << fd;
}

}  // namespace
