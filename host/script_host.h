#pragma once
// The one Lua state of a plug-in object: its creation with every native
// function family registered in a fixed order, the embedded application chunk,
// and the protected calls through which the native side enters the script.
#include <cstddef>
#include <string>

extern "C" {
#include <lua.h>
}

class IRBRGame;

namespace grn {

// The precompiled application (scripts/), embedded at build time.
struct Chunk {
    const unsigned char* data;
    std::size_t size;
};
Chunk embedded_chunk();
inline constexpr char kChunkName[] = "support\\gravelrunner.luac";

class ScriptHost {
public:
    ScriptHost() = default;
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Creates the state and registers the standard libraries and the native
    // families in their order, inside a protected call: a failed allocation
    // there leaves no state (false), never an error outside every protected
    // call, which Lua answers by ending the process.
    bool create();
    // The allocator of the states created from now on; null restores the
    // plain one. For tests that make allocations fail.
    static void use_allocator(lua_Alloc alloc, void* alloc_data);
    // Ends the state, if any: the plug-in then has no script.
    void close();
    // Runs `f(L)` with `data` as its light userdata argument, protected; the
    // stack is left as it was. False when it raised.
    bool protect(lua_CFunction f, void* data);
    // Loads `chunk` under the chunk name and runs its main function. Its errors
    // never leave here: a failure to load leaves only the native globals; an
    // error while running goes to _ALERT when the script defined one by then.
    void run_chunk(const Chunk& chunk);
    // _SETGAME(game) in protected mode without a message handler; an error
    // (also in making the game's object) is dropped silently.
    void set_game(IRBRGame* game);

    // The protected handler call: push _ALERT, push the global `name`; when that
    // is a function, push the arguments (`push` returns how many it pushed) and
    // call it with _ALERT as message handler. Failures are dropped after _ALERT
    // saw them; the stack is left exactly as it was.
    //
    // The look-ups and the pushing allocate, so they run inside a protected
    // call too: Lua ends the process when an error (a failed allocation) is
    // raised outside every protected call. Such a failure costs the event.
    // `push` must own nothing that needs destroying: the error jumps over it.
    template <typename PushArgs>
    void call_handler(const char* name, PushArgs push) {
        if (!L_) return;
        const int top = lua_gettop(L_);
        HandlerCall call{name, &push, [](void* p, lua_State* L) { return (*static_cast<PushArgs*>(p))(L); }};
        lua_cpcall(L_, &ScriptHost::run_handler, &call);
        lua_settop(L_, top);
    }
    void call_handler(const char* name) {
        call_handler(name, [](lua_State*) { return 0; });
    }

    lua_State* state() const { return L_; }

private:
    struct HandlerCall {
        const char* name;
        void* push;
        int (*push_args)(void* push, lua_State* L);
    };
    // The body of call_handler, run by lua_cpcall with the HandlerCall.
    static int run_handler(lua_State* L);

    lua_State* L_ = nullptr;
};

// Registration of every native script function, in the order the application
// relies on (later families may overwrite globals of earlier ones).
void register_native_functions(lua_State* L);
// Where the platform is not Windows: io and os functions that take file names
// read them as Windows paths (backslashes, any letter case).
void adapt_file_names(lua_State* L);

}  // namespace grn
