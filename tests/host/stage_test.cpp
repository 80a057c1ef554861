// Stage control as the game sees it: host memory written around StartGame,
// the frame hook patched in, tyre wear carried, the replay saved once, and what
// the plug-in draws itself (results text, overlays, timed messages).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "frame_hook.h"
#include "host_memory.h"
#include "member_call.h"
#include "overlays.h"
#include "platform/host_patch.h"
#include "platform/process.h"
#include "http/server_address.h"
#include "plugin.h"
#include "process_state.h"
#include "recording_game.h"
#include "stage_functions.h"

extern "C" {
#include <lauxlib.h>
}

// Builds a plug-in over a recording game and simulated host memory before each test, then drives
// it in three ways: Lua text run in its own script state, its stage and results callbacks, and the
// frame routine. Effects are read back from the recorded game calls, the memory cells and the list
// of replay calls. The process state, the clock value and the replay list are globals that outlive
// a test, so SetUp puts them back. Within a stage the order is StageStarted, HandleResult,
// DrawResults; tyre wear and the replay name are carried between these calls.
extern const unsigned char chunk_recorder[];
extern const std::size_t chunk_recorder_size;

namespace {

using testhost::HostMemory;
namespace addr = rbr::addr;

// The host's replay routine, as the test host plays it: a member function of
// the game (`this` in ECX on i686).
struct ReplayCall {
    void* self;
    std::string name;
    std::uint32_t a, b;
    int c;
    // The status word as it stood during the call. SetUp fills it with ones, so a 0 here shows
    // that the plug-in cleared it before calling the routine, which a look afterwards could not
    // tell.
    std::uint32_t statusFieldAtCall;
};
std::vector<ReplayCall> g_replays;
constexpr addr::Address kStatusObject = 0x1200000;

// Stands at the end of the jump SetUp writes at kReplaySave. The signature and calling convention
// have to match the plug-in's call, or the arguments would arrive shifted. A null name is recorded
// as a marker text, because building a std::string from a null pointer is undefined.
void TESTHOST_MEMBER replay_recorder(void* self, const char* name, std::uint32_t a, std::uint32_t b, int c) {
    g_replays.push_back({self, name ? name : "<null>", a, b, c, HostMemory::read<std::uint32_t>(kStatusObject + 4)});
}

std::uint32_t g_now = 0;
std::uint32_t test_clock() { return g_now; }

// The car is reached in two steps: the cell at kCarRecordBase holds kCarHolder, and the word at
// kCarHolder + kCarRecordOffset holds kCar.
constexpr addr::Address kCarHolder = 0x1000000, kCar = 0x1100000;

class StageTest : public ::testing::Test {
protected:
    void SetUp() override {
        grn::http::set_server("127.0.0.1", 1);
        HostMemory::clear();
        auto& s = grn::process();
        s.overlayMode = 0;
        s.damageModel = 0;
        s.gasketFix = false;
        s.tyreDamage = true;
        s.replayName.clear();
        s.inStage = false;
        s.hostProcessId = platform::current_process_id();
        s.game = static_cast<IRBRGame*>(game.as_game());
        plugin = std::make_unique<GravelrunnerPlugin>(s.game, grn::Chunk{chunk_recorder, chunk_recorder_size});
        s.currentPlugin = plugin.get();
        s.menuActive = true;
        L = plugin->script().state();
        // The host's objects: a car record, the replay routine and its objects.
        HostMemory::write<std::uint32_t>(addr::kCarRecordBase, kCarHolder);
        HostMemory::write<std::uint32_t>(kCarHolder + addr::kCarRecordOffset, kCar);
        HostMemory::write_jump(addr::kReplaySave, reinterpret_cast<const void*>(&replay_recorder));
        HostMemory::write<std::uint32_t>(addr::kReplayObject, 0x1300000);
        HostMemory::write<std::uint32_t>(addr::kReplayStatus, kStatusObject);
        HostMemory::write<std::uint32_t>(kStatusObject + 4, 0xFFFFFFFF);
        HostMemory::write<std::uint32_t>(addr::kReplayValue1, 11);
        HostMemory::write<std::uint32_t>(addr::kReplayValue2, 22);
        g_replays.clear();
        g_now = 1000;
        grn::set_clock(&test_clock);
        game.clear();
    }
    void TearDown() override {
        grn::set_clock(nullptr);
        // Cleared before the plug-in is destroyed, so the global pointer does not outlive what it
        // points to.
        grn::process().currentPlugin = nullptr;
        plugin.reset();
    }
    // A failed ASSERT leaves only this helper: the test goes on after it, with the Lua message
    // still on the stack.
    void run(const char* lua) { ASSERT_EQ(0, luaL_dostring(L, lua)) << lua_tostring(L, -1); }
    std::string run_error(const char* lua) {
        EXPECT_NE(0, luaL_dostring(L, lua));
        std::string e = lua_tostring(L, -1);
        lua_pop(L, 1);
        return e;
    }
    // The state is a row of 4-byte floats. The tests use 32 of them, eight in a row for each of
    // four tyres, so tyre 1 is indices 8 to 15.
    void set_tyres(const std::vector<float>& v) {
        for (std::size_t i = 0; i < v.size(); ++i)
            HostMemory::write<float>(kCar + addr::kCarTyreState + 4 * i, v[i]);
    }
    float car_tyre(int i) { return HostMemory::read<float>(kCar + addr::kCarTyreState + 4 * i); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& c : game.calls_named("WriteText")) out.push_back(c.text);
        return out;
    }

    testhost::RecordingGame game;
    std::unique_ptr<GravelrunnerPlugin> plugin;
    lua_State* L = nullptr;
};

TEST_F(StageTest, StartStageWritesTheHostAroundStartGameAndPatchesTheFrameCall) {
    std::vector<int> cellsAtStart;
    // Runs inside StartGame and samples the four cells at that moment. Looking only afterwards
    // would not show which writes came before the call and which after.
    game.onStartGame = [&] {
        for (auto cell : {addr::kDamageModel, addr::kGearbox, addr::kSurfaceWetness, addr::kSurfaceWear})
            cellsAtStart.push_back(HostMemory::read<int>(cell));
    };
    // Arguments four and five end up as wetness 2 and wear 4, the sixth is StartGame's last
    // number, and the seventh and eighth are damage 3 and gearbox 1. Four backslashes here are two
    // in the Lua text and one in the string Lua passes on.
    run("StartStage(5, 3, 1, 2, 4, 6, 3, 1, 'savedgames\\\\x.lsp')");
    ASSERT_EQ(game.calls_named("StartGame").size(), 1u);
    const auto call = game.calls_named("StartGame")[0];
    EXPECT_EQ(call.nums, (std::vector<double>{5, 3, 1, 6}));
    EXPECT_EQ(call.text, "savedgames\\x.lsp");
    EXPECT_EQ(cellsAtStart, (std::vector<int>{3, 1, 0, 0}));  // damage and gearbox before, surface after
    EXPECT_EQ(HostMemory::read<int>(addr::kSurfaceWetness), 2);
    EXPECT_EQ(HostMemory::read<int>(addr::kSurfaceWear), 4);
    EXPECT_EQ(HostMemory::read<std::uint8_t>(addr::kFrameCall), 0xE8);
    // The 0xE8 call takes a signed distance from the end of its five bytes, not from its start. A
    // call at 0x1000 to a hook at 0x3000 stores 0x3000 - 0x1000 - 5 = 0x1FFB. The 32-bit cast
    // wraps when the hook lies below the call, which is the form the processor expects.
    const auto displacement = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&grn_frame_hook) -
                                                         addr::kFrameCall - 5);
    EXPECT_EQ(HostMemory::read<std::uint32_t>(addr::kFrameCall + 1), displacement);
    EXPECT_EQ(grn::process().damageModel, 0);  // setdamage's business, not StartStage's
}

TEST_F(StageTest, StartStageWithoutSetupGivesTheHostAnEmptyText) {
    run("StartStage(1, 2, 3)");
    ASSERT_EQ(game.calls_named("StartGame").size(), 1u);
    EXPECT_FALSE(game.calls_named("StartGame")[0].textWasNull);
    EXPECT_EQ(game.calls_named("StartGame")[0].nums, (std::vector<double>{1, 2, 3, 0}));
}

TEST_F(StageTest, SetDamageTruncatesAndChecksItsArgument) {
    struct Case {
        const char* lua;
        // Truncation is toward zero: -1.5 gives -1, where rounding down would give -2. A string
        // that reads as a number is accepted, as in Lua's own conversion.
        int stored;
    } cases[] = {{"setdamage(2.7)", 2}, {"setdamage('3')", 3}, {"setdamage(-1.5)", -1}};
    for (const auto& c : cases) {
        run(c.lua);
        EXPECT_EQ(grn::process().damageModel, c.stored) << c.lua;
        EXPECT_EQ(HostMemory::read<int>(addr::kDamageModel), c.stored) << c.lua;
    }
    for (const char* bad : {"setdamage('abc')", "setdamage()", "setdamage(1, 2)"})
        EXPECT_NE(run_error(bad).find("error in function 'setdamage'."), std::string::npos) << bad;
    EXPECT_NE(run_error("gettime(1)").find("error in function 'gettime'."), std::string::npos);
    run("t = gettime()");
    lua_getglobal(L, "t");
    EXPECT_NEAR(lua_tonumber(L, -1), static_cast<double>(std::time(nullptr)), 2.0);
    lua_pop(L, 1);
}

TEST_F(StageTest, FailedPatchReportsFailure) {
    // Far outside any mapping: the write fails and the player hears a beep.
    EXPECT_FALSE(platform::patch_byte(platform::current_process_id(), 0x10, 0xE8));
}

TEST_F(StageTest, ReplayNamesAreSanitised) {
    EXPECT_EQ(grn::sanitized_replay_name("grn_Rally 1.st2"), "grn_Rally_1_st2");
    EXPECT_EQ(grn::sanitized_replay_name("a.b c\\d/e:f\"g?h*i%j'k>l<m"), "a_b_c_d_e_f_g_h_i_j_k_l_m");
    EXPECT_EQ(grn::sanitized_replay_name(std::string(300, 'x').c_str()), std::string(255, 'x'));
    EXPECT_EQ(grn::sanitized_replay_name(nullptr), "");
}

// Windows refuses these in a file name too; letters beyond ASCII stay.
TEST_F(StageTest, ReplayNamesLoseBarsAndControlCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Ann|B_grn_practice", "Ann_B_grn_practice"},
        {"a\tb\nc\rd", "a_b_c_d"},
        {"x\x01y\x1fz\x7f", "x_y_z_"},
        {"J\xc3\xb6rg", "J\xc3\xb6rg"},
    };
    // 0x7f is a control character although it lies above the printable range. The two UTF-8 bytes
    // of the accented letter are above 0x7f and must pass; where char is signed they are negative,
    // so a plain test for below 0x20 would replace them.
    for (const auto& c : cases) EXPECT_EQ(grn::sanitized_replay_name(c.in.c_str()), c.out) << c.in;
}

TEST_F(StageTest, ReplayIsSavedRightAwayWhenTheFinishIsZero) {
    run("function _HANDLE_RESULT() setreplayname('grn_Rally 1.st2') end");
    plugin->StageStarted(1, "p", false);
    // The name exists only once the Lua handler has run inside this call, so the save has to
    // follow the handler. With a finish of 0 it happens before HandleResult returns.
    plugin->HandleResult(0, 0, 0, "p");
    ASSERT_EQ(g_replays.size(), 1u);
    EXPECT_EQ(g_replays[0].name, "grn_Rally_1_st2");
    EXPECT_EQ(g_replays[0].self, reinterpret_cast<void*>(0x1300000));
    EXPECT_EQ(g_replays[0].a, 11u);
    EXPECT_EQ(g_replays[0].b, 22u);
    EXPECT_EQ(g_replays[0].c, 1);
    EXPECT_EQ(g_replays[0].statusFieldAtCall, 0u);
    plugin->DrawResults();
    EXPECT_EQ(g_replays.size(), 1u);
    EXPECT_TRUE(grn::process().replayName.empty());
}

TEST_F(StageTest, ReplayIsSavedOnTheFirstResultsScreenOnly) {
    run("function _HANDLE_RESULT() setreplayname('grn_Rally 1.st2') end");
    plugin->StageStarted(1, "p", false);
    plugin->HandleResult(30, 60, 95.5f, "p");
    EXPECT_TRUE(g_replays.empty());
    plugin->DrawResults();
    plugin->DrawResults();
    ASSERT_EQ(g_replays.size(), 1u);
    EXPECT_EQ(g_replays[0].name, "grn_Rally_1_st2");
}

TEST_F(StageTest, NoReplayNameNoSaveButTheStageIsDone) {
    plugin->StageStarted(1, "p", false);
    plugin->HandleResult(0, 0, 0, "p");
    EXPECT_TRUE(g_replays.empty());
    EXPECT_FALSE(plugin->resultsPending());
}

TEST_F(StageTest, TyreWearIsCarriedFromStageToStage) {
    std::vector<float> worn(32);
    for (int i = 0; i < 32; ++i) worn[i] = 0.01f * i;
    set_tyres(worn);
    plugin->StageStarted(1, "p", false);  // the buffer is still all 0.0: a fresh car
    EXPECT_EQ(car_tyre(5), 0.0f);
    set_tyres(worn);
    plugin->HandleResult(1, 2, 3, "p");  // the car's wear is kept...
    set_tyres(std::vector<float>(32, 0.9f));
    plugin->StageStarted(2, "p", false);  // ...and goes into the next stage's car
    for (int i = 0; i < 32; ++i) EXPECT_EQ(car_tyre(i), worn[i]) << i;
    run("settyredamage(false)");
    set_tyres(std::vector<float>(32, 0.9f));
    plugin->StageStarted(3, "p", false);
    // With tyre damage off StageStarted leaves the car alone, so 0.9 stays although the buffer
    // holds 0 for this element.
    EXPECT_EQ(car_tyre(0), 0.9f);
}

TEST_F(StageTest, TimeTexts) {
    struct Case {
        // Minutes, seconds and hundredths, the last cut and not rounded: 59.999 shows 99. Minutes
        // run past 59, so 6000 s is 100:00:00. 21474836 s times 100 is 2147483600, just below
        // 2^31, but the nearest single-precision value is 2^31 itself, so it already counts as too
        // large.
        float t;
        const char* text;
    } cases[] = {{65.5f, "01:05:50"}, {-3.25f, "-00:03:25"}, {6000.0f, "100:00:00"},
                 {0.0f, "00:00:00"},  {59.999f, "00:59:99"}, {3599.75f, "59:59:75"}, {61.239f, "01:01:23"},
                 // Hundredths are taken in the time's own single precision
                 // (docs/host-bridge.md): 61.23 is stored as 61.2299995 and
                 // shows 23; 0.53 (0.529999971) still cuts to 52.
                 {61.23f, "01:01:23"}, {-61.23f, "-01:01:23"}, {0.53f, "00:00:52"}, {1234.56f, "20:34:56"},
                 // The largest times still show their digits; beyond 2^31
                 // hundredths, and for what is no number, the text says so.
                 {20000000.0f, "333333:20:00"}, {-20000000.0f, "-333333:20:00"},
                 {21474836.0f, "--:--:--"}, {1e30f, "--:--:--"}, {-1e30f, "--:--:--"},
                 {std::numeric_limits<float>::max(), "--:--:--"},
                 {std::numeric_limits<float>::infinity(), "--:--:--"},
                 {std::numeric_limits<float>::quiet_NaN(), "--:--:--"}};
    for (const auto& c : cases) EXPECT_EQ(grn::time_text(c.t), c.text) << c.t;
}

TEST_F(StageTest, ResultsTextShowsTimesOrDnf) {
    const std::string name31(31, 'r');
    plugin->HandleResult(30.5f, 61.25f, 95.5f, name31.c_str());
    game.clear();
    plugin->DrawResults();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Results", "Stage Result for \"" + name31 + "\" ",
                                                 "CheckPoint1 = 00:30:50", "CheckPoint2 = 01:01:25",
                                                 "Finish = 01:35:50"}));
    const auto lines = game.calls_named("WriteText");
    EXPECT_EQ(lines[1].nums, (std::vector<double>{130, 100}));
    EXPECT_EQ(lines[4].nums, (std::vector<double>{130, 175}));
    for (float finish : {0.0f, -1.0f}) {
        plugin->HandleResult(30, 60, finish, "p");
        game.clear();
        plugin->DrawResults();
        EXPECT_EQ(texts(), (std::vector<std::string>{"Results", "DNF"}));
        EXPECT_EQ(game.calls_named("WriteText")[1].nums, (std::vector<double>{200, 100}));
    }
}

TEST_F(StageTest, TyreOverlayShowsAverageAndWorst) {
    std::vector<float> v(32, 0.25f);
    // The average is -0.50 but the worst is expected as 0.00: the search for the largest value
    // does not go below 0.
    for (int k = 8; k < 16; ++k) v[k] = -0.5f;  // tyre 1: all negative
    // Average (1 + 7 * 0.25) / 8 = 0.34375, shown as 0.34; the worst is the single 1.00.
    v[16] = 1.0f;                                // tyre 2: one worn spot
    set_tyres(v);
    grn::process().overlayMode = 2;
    grn_frame_routine();
    EXPECT_EQ(texts(), (std::vector<std::string>{"tyre wear:", "avg:", "worst:", "0.25", "0.25", "-0.50", "0.00",
                                                 "0.34", "1.00", "0.25", "0.25"}));
}

TEST_F(StageTest, CylinderOverlayAndGasketFix) {
    for (int i = 0; i < 4; ++i) HostMemory::write<float>(kCar + addr::kCarCylinderDamage[i], 0.5f * (i + 1));
    auto& s = grn::process();
    s.overlayMode = 1;
    s.gasketFix = true;
    s.damageModel = 2;
    grn_frame_routine();
    EXPECT_EQ(texts(), (std::vector<std::string>{"cyl. dam.:", "0.50", "1.00", "1.50", "2.00"}));
    EXPECT_EQ(HostMemory::read<float>(kCar + addr::kCarCylinderDamage[3]), 2.0f);  // only at damage 3
    s.damageModel = 3;
    grn_frame_routine();
    for (auto off : addr::kCarCylinderDamage) EXPECT_EQ(HostMemory::read<float>(kCar + off), 0.0f);
}

TEST_F(StageTest, TimedMessagesCountDownFromWhenTheyWereQueued) {
    run("addmultimsg('first', 3, 30, 300, 0, 1, 1, 1, 0.85)"
        " addmultimsg('second', 1, 30, 315, 0, 1, 1, 1, 0.85)"
        " addmultimsg('never', 0, 30, 330, 0, 1, 1, 1, 0.85)");
    auto frame = [&](std::uint32_t now) {
        g_now = now;
        game.clear();
        grn_frame_routine();
        return texts();
    };
    EXPECT_EQ(frame(1000), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(plugin->messages().size(), 2u);  // the one of 0 seconds is gone unseen
    ASSERT_EQ(game.calls.size(), 6u);  // font, colour, text for each
    EXPECT_EQ(game.calls[0].op, "SetFont");
    // The suffix matters: the colour passed through a float, and 0.85f widened to double is not
    // equal to 0.85.
    EXPECT_EQ(game.calls[1].nums, (std::vector<double>{1, 1, 1, 0.85f}));
    EXPECT_EQ(game.calls[2].nums, (std::vector<double>{30, 300}));
    EXPECT_EQ(game.calls[5].nums, (std::vector<double>{30, 315}));
    EXPECT_EQ(frame(2000), (std::vector<std::string>{"first", "second"}));  // runs out in this frame
    // At 2000 "second" was drawn on the time left after the previous frame and then fell to 0;
    // with 0 left it is not drawn again.
    EXPECT_EQ(frame(2100), (std::vector<std::string>{"first"}));
    EXPECT_EQ(plugin->messages().size(), 1u);  // "second" ran out at exactly 0
    EXPECT_EQ(frame(4000), (std::vector<std::string>{"first"}));  // 3 s counted from queueing
    EXPECT_EQ(frame(4100), (std::vector<std::string>{}));
    EXPECT_TRUE(plugin->messages().empty());
}

TEST_F(StageTest, AfterQuitpluginStageFramesDoNothing) {
    grn::process().overlayMode = 2;
    // The chunk runs on after quitplugin, so the message is queued too. Overlay and message would
    // both give the next frame something to draw, and it must draw neither.
    run("quitplugin() addmultimsg('x', 5, 0, 0, 0, 1, 1, 1, 1)");
    grn_frame_routine();
    EXPECT_TRUE(game.calls.empty());
    EXPECT_FALSE(grn::process().inStage);
    // Drawing the menu page puts the plug-in back to work. The clear after it removes the menu's
    // own calls, so those seen below come from the frame.
    plugin->DrawFrontEnd();
    game.clear();
    grn_frame_routine();
    EXPECT_FALSE(game.calls.empty());
    EXPECT_TRUE(grn::process().inStage);
}

TEST_F(StageTest, FrameRoutineCallsDoFrame) {
    run("function _DO_FRAME() frames = (frames or 0) + 1 end");
    const std::uint32_t before = HostMemory::read<std::uint32_t>(addr::kFrameCallResult);
    HostMemory::write<std::uint32_t>(addr::kFrameCallResult, 0xABCD1234);
    // The hook stands where a call of the host was, so it has to hand back the value the host's
    // code goes on with, read from this cell.
    EXPECT_EQ(grn_frame_hook(), 0xABCD1234u);
    (void)before;
    lua_getglobal(L, "frames");
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    lua_pop(L, 1);
}

#if defined(__i386__)
// The patched call executed where the game has it: the game's frame code calls
// 0x578CDF and goes on with what the call returned (here a `ret` follows it).
TEST_F(StageTest, PatchedFrameCallRunsTheRoutineAndReturnsTheHostsValue) {
    run("StartStage(1, 2, 3)");
    run("function _DO_FRAME() frames = (frames or 0) + 1 end");
    // 0xC3 is the x86 return instruction. Placed right behind the call, it turns the address into
    // a function that returns the hook's value, still in EAX.
    HostMemory::write<std::uint8_t>(addr::kFrameCall + addr::kFrameCallLength, 0xC3);
    HostMemory::write<std::uint32_t>(addr::kFrameCallResult, 0x5EED1234);
    const auto frame_code = reinterpret_cast<std::uint32_t (*)()>(addr::kFrameCall);
    EXPECT_EQ(frame_code(), 0x5EED1234u);
    EXPECT_EQ(frame_code(), 0x5EED1234u);
    lua_getglobal(L, "frames");
    EXPECT_EQ(lua_tonumber(L, -1), 2);
    lua_pop(L, 1);
}
#endif

}  // namespace

namespace {

TEST_F(StageTest, TyreDataTextRoundTrips) {
    run("t0 = gettyredata()");
    lua_getglobal(L, "t0");
    // 32 zero bytes in Base64: ten groups of three give 40 letters, the last two bytes give three
    // letters and one padding sign, so 43 letters A and one '='.
    EXPECT_EQ(std::string(lua_tostring(L, -1)), std::string(43, 'A') + "=");
    lua_pop(L, 1);
    struct Case {
        float in, back;
        // One byte per value, in steps of 1/128, keeping the low eight bits: 0.5 is 64, 1.999 is
        // 255.87 cut to 255, and 2.0 is 256, which wraps to 0. What comes back is the byte over
        // 128, so 1.999 returns as 1.9921875.
        int byte;
    } cases[] = {{0.5f, 0.5f, 64}, {2.0f, 0.0f, 0}, {1.999f, 1.9921875f, 255}, {0.0078125f, 0.0078125f, 1}};
    float values[32] = {};
    for (int i = 0; i < 4; ++i) values[i] = cases[i].in;
    const std::string text = grn::tyre_data_text(values);
    float back[32] = {};
    grn::read_tyre_data_text(text, back);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back[i], cases[i].back) << cases[i].in;
        EXPECT_EQ(static_cast<int>(back[i] * 128), cases[i].byte) << cases[i].in;
    }
    // Through the script: set, then get gives the same text.
    lua_pushstring(L, text.c_str());
    lua_setglobal(L, "t1");
    // A value that has been through the text once is an exact multiple of 1/128, so converting it
    // again gives the same byte and the same text.
    run("settyredata(t1) t2 = gettyredata()");
    lua_getglobal(L, "t2");
    EXPECT_EQ(std::string(lua_tostring(L, -1)), text);
    lua_pop(L, 1);
}

TEST_F(StageTest, ShortTyreDataLeavesTheRestAsItWas) {
    float values[32];
    for (float& v : values) v = 0.25f;
    grn::read_tyre_data_text("gA==", values);  // one byte: 128 -> 1.0
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 0.25f);
    grn::read_tyre_data_text("", values);
    EXPECT_EQ(values[0], 1.0f);
    run("settyredata() settyredata(5)");  // no text: nothing changes, no error
}

}  // namespace
