// One menu frame (_DRAW_FRONTEND) of a results dialog: a multi-column list of
// 17 rows and 7 columns, every cell 40 characters, drawn through a game whose
// operations do nothing, so the figure is the script's own cost per frame.
// A second run draws 100,000 frames and reports the Lua heap before and after
// (both after a full collection): a frame must leave nothing behind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace {

const char kResultsDialog[] = R"(
  if not stringtrimlen then
    error("stringtrimlen is not registered in this build yet", 0)
  end
  local rows = {}
  for i = 1, 17 do
    local row = {}
    for k = 1, 7 do
      row[k] = string.sub(string.format("Row %02d, column %d: %s", i, k, string.rep("abcdefghij", 4)), 1, 40)
    end
    rows[i] = row
  end
  bench_gui = {
    title = "Stage results",
    extent = center_extent(600, 30, 20),
    controls = {
      { type = "multilist", rows = 17, cols = { 0, 85, 170, 255, 340, 425, 510 },
        header = { "Pos", "Driver", "Car", "Time", "Diff", "Total", "Class" }, list = rows },
      { txt = "Back" },
    },
  }
  setclass(bench_gui, gui)
  gui_stack:push(bench_gui)
)";

// One call the frame made into the game, with its arguments as the game got them.
struct Call {
    int slot;
    float f[4];
    int i;
    std::string text;
};

std::vector<Call>& recorded() {
    static std::vector<Call> calls;
    return calls;
}

// A game that notes every drawing call of a frame instead of drawing it.
void* const* recording_table() {
    using namespace rbr::game_slot;
    static void* t[Count] = {};
    t[WriteText] = reinterpret_cast<void*>(+[](void*, float x, float y, const char* s) {
        recorded().push_back({WriteText, {x, y}, 0, s});
    });
    t[DrawBox] = reinterpret_cast<void*>(+[](void*, int box, float x, float y) {
        recorded().push_back({DrawBox, {x, y}, box, {}});
    });
    t[DrawFlatBox] = reinterpret_cast<void*>(+[](void*, float x, float y, float w, float h) {
        recorded().push_back({DrawFlatBox, {x, y, w, h}, 0, {}});
    });
    t[DrawBlackOut] = reinterpret_cast<void*>(+[](void*, float x, float y, float w, float h) {
        recorded().push_back({DrawBlackOut, {x, y, w, h}, 0, {}});
    });
    t[DrawSelection] = reinterpret_cast<void*>(+[](void*, float x, float y, float w, float h) {
        recorded().push_back({DrawSelection, {x, y, w, h}, 0, {}});
    });
    t[DrawCarIcon] = reinterpret_cast<void*>(+[](void*, float x, float y, int car) {
        recorded().push_back({DrawCarIcon, {x, y}, car, {}});
    });
    t[SetDrawMode] = reinterpret_cast<void*>(+[](void*, int m) { recorded().push_back({SetDrawMode, {}, m, {}}); });
    t[ReSetDrawMode] =
        reinterpret_cast<void*>(+[](void*, int m) { recorded().push_back({ReSetDrawMode, {}, m, {}}); });
    t[SetFont] = reinterpret_cast<void*>(+[](void*, int font) { recorded().push_back({SetFont, {}, font, {}}); });
    t[SetMenuColor] =
        reinterpret_cast<void*>(+[](void*, int color) { recorded().push_back({SetMenuColor, {}, color, {}}); });
    t[SetColor] = reinterpret_cast<void*>(+[](void*, float r, float g, float b, float a) {
        recorded().push_back({SetColor, {r, g, b, a}, 0, {}});
    });
    t[GetLanguage] = reinterpret_cast<void*>(+[](void*) { return 0; });
    t[StartGame] = reinterpret_cast<void*>(+[](void*, int, int, int, int, const char*) { return true; });
    t[WriteGameMessage] = reinterpret_cast<void*>(+[](void*, const char*, float, float, float) {});
    return t;
}

// The floor: the recorded calls made again through the do-nothing game's
// table, strings ready-made. No menu drawn by a script can cost less.
void replay(bench::NoopGame& game, const std::vector<Call>& calls) {
    using namespace rbr::game_slot;
    void* const* t = game.vtable;
    void* self = &game;
    for (const Call& c : calls) {
        switch (c.slot) {
            case WriteText:
                reinterpret_cast<void (*)(void*, float, float, const char*)>(t[WriteText])(self, c.f[0], c.f[1],
                                                                                          c.text.c_str());
                break;
            case DrawBox:
                reinterpret_cast<void (*)(void*, int, float, float)>(t[DrawBox])(self, c.i, c.f[0], c.f[1]);
                break;
            case DrawFlatBox:
            case DrawBlackOut:
            case DrawSelection:
            case SetColor:
                reinterpret_cast<void (*)(void*, float, float, float, float)>(t[c.slot])(self, c.f[0], c.f[1],
                                                                                        c.f[2], c.f[3]);
                break;
            case DrawCarIcon:
                reinterpret_cast<void (*)(void*, float, float, int)>(t[DrawCarIcon])(self, c.f[0], c.f[1], c.i);
                break;
            default:  // SetDrawMode, ReSetDrawMode, SetFont, SetMenuColor
                reinterpret_cast<void (*)(void*, int)>(t[c.slot])(self, c.i);
                break;
        }
    }
}

// The same calls as a Lua function of straight-line calls through the
// binding, arguments and strings ready-made: what a script pays for the
// frame's host calls alone, the floor no Lua menu can go below.
std::string floor_chunk(const std::vector<Call>& calls) {
    using namespace rbr::game_slot;
    static const char* const kNames[Count] = {
        "StartGame", "WriteGameMessage", "WriteText",    "DrawBox", "DrawFlatBox",  "DrawBlackOut", "DrawSelection",
        "DrawCarIcon", "SetDrawMode",    "ReSetDrawMode", "SetFont", "SetMenuColor", "SetColor",     "GetLanguage"};
    std::string out = "local g = IGame\n";
    for (int slot = 0; slot < Count; ++slot)
        out += std::string("local ") + kNames[slot] + " = g." + kNames[slot] + "\n";
    out += "return function()\n";
    char line[160];
    for (const Call& c : calls) {
        switch (c.slot) {
            case WriteText: {
                std::string quoted = "\"";
                for (char ch : c.text) {
                    if (ch == '\\' || ch == '"') quoted += '\\';
                    quoted += ch;
                }
                quoted += '"';
                std::snprintf(line, sizeof line, "WriteText(g, %.9g, %.9g, ", c.f[0], c.f[1]);
                out += line + quoted + ")\n";
                continue;
            }
            case DrawBox:
                std::snprintf(line, sizeof line, "DrawBox(g, %d, %.9g, %.9g)\n", c.i, c.f[0], c.f[1]);
                break;
            case DrawFlatBox:
            case DrawBlackOut:
            case DrawSelection:
            case SetColor:
                std::snprintf(line, sizeof line, "%s(g, %.9g, %.9g, %.9g, %.9g)\n", kNames[c.slot], c.f[0], c.f[1],
                              c.f[2], c.f[3]);
                break;
            case DrawCarIcon:
                std::snprintf(line, sizeof line, "DrawCarIcon(g, %.9g, %.9g, %d)\n", c.f[0], c.f[1], c.i);
                break;
            default:
                std::snprintf(line, sizeof line, "%s(g, %d)\n", kNames[c.slot], c.i);
                break;
        }
        out += line;
    }
    return out + "end\n";
}

struct Fixture : bench::PluginFixture {
    Fixture() : PluginFixture(kResultsDialog) {
        if (!error.empty()) return;
        plugin->DrawFrontEnd();
        lua_getglobal(L, "_error_str");
        if (lua_tostring(L, -1) && *lua_tostring(L, -1)) error = lua_tostring(L, -1);
        lua_settop(L, 0);
    }

    // The calls of one frame, as the game received them.
    std::vector<Call> record_frame() {
        recorded().clear();
        game.vtable = recording_table();
        plugin->DrawFrontEnd();
        game.vtable = bench::NoopGame::table();
        return recorded();
    }
};

void MenuFrame(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) f.plugin->DrawFrontEnd();
}
BENCHMARK(MenuFrame)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The frame and its floor alternately in one run, so both see the same
// machine: `ratio` is the frame's time over the floor's (the goal: at most
// 2). `native_calls_us` is the same calls made from C++ into the game that
// does nothing: the dispatch alone, for scale.
void MenuFrameOverFloor(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::vector<Call> calls = f.record_frame();
    lua_State* L = f.L;
    if (luaL_dostring(L, floor_chunk(calls).c_str()) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    const int floor_fn = luaL_ref(L, LUA_REGISTRYINDEX);
    using clock = std::chrono::steady_clock;
    constexpr int kFrames = 200;
    std::chrono::nanoseconds frame{}, floor{}, bare{};
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < kFrames; ++i) f.plugin->DrawFrontEnd();
        auto t1 = clock::now();
        for (int i = 0; i < kFrames; ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, floor_fn);
            lua_call(L, 0, 0);
        }
        auto t2 = clock::now();
        for (int i = 0; i < kFrames; ++i) {
            replay(f.game, calls);
            benchmark::ClobberMemory();
        }
        auto t3 = clock::now();
        frame += t1 - t0;
        floor += t2 - t1;
        bare += t3 - t2;
    }
    luaL_unref(L, LUA_REGISTRYINDEX, floor_fn);
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    auto us = [&](std::chrono::nanoseconds t) { return std::chrono::duration<double, std::micro>(t).count() / frames; };
    state.counters["host_calls"] = static_cast<double>(calls.size());
    state.counters["frame_us"] = us(frame);
    state.counters["floor_us"] = us(floor);
    state.counters["native_calls_us"] = us(bare);
    state.counters["ratio"] = static_cast<double>(frame.count()) / static_cast<double>(floor.count());
}
BENCHMARK(MenuFrameOverFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void MenuFrameHeap(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // Frames and full collections first: the stack, the string table and the
    // collector's own buffers settle at their sizes (each of the first few
    // full collections adds a little of its own, then none).
    for (int k = 0; k < 10; ++k) {
        for (int i = 0; i < 100; ++i) f.plugin->DrawFrontEnd();
        f.heap_kb();
    }
    const double before = f.heap_kb();
    double half = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50000; ++i) f.plugin->DrawFrontEnd();
        half = f.heap_kb();
        for (int i = 0; i < 50000; ++i) f.plugin->DrawFrontEnd();
    }
    const double after = f.heap_kb();
    state.counters["heap_kb_before"] = before;
    state.counters["heap_kb_50k"] = half;
    state.counters["heap_kb_100k"] = after;
}
BENCHMARK(MenuFrameHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
