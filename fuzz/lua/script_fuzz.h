#pragma once
// A plain Lua 5.1 state with some of the application's scripts loaded, for
// libFuzzer targets that feed server text to script code.
//
// The scripts run inside Lua's interpreter, where the compiler's coverage
// instrumentation sees nothing of their branches. A line hook gives libFuzzer
// that view instead: every step from one script line to the next bumps a
// counter in libFuzzer's extra-counters section.
#include <cstddef>
#include <cstdint>

struct lua_State;

struct EmbeddedScript {
    const char* chunkname;  // "@framework/json.lua": as the embedded application names it
    const unsigned char* data;
    std::size_t size;
};

class ScriptFuzzer {
public:
    // Loads the scripts in order, then `harness`: Lua that defines the global
    // function check(input). A harness calls fail(message) when the scripts
    // broke a rule; that aborts, so libFuzzer keeps the input.
    ScriptFuzzer(const EmbeddedScript* scripts, std::size_t count, const char* harness);
    void run(const std::uint8_t* data, std::size_t size);

private:
    lua_State* L_;
    unsigned runs_ = 0;
};
