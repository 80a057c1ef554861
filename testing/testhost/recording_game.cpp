/*
 * Plays the game's object towards the plug-in: a table of free functions, ordered by slot number,
 * that write each call and its arguments into a RecordingGame. Self pairs the table with a pointer
 * to its owner, so the bare `this` of a call leads back to the recorder. Constructor and
 * destructor keep g_live in step with the living objects, and rg() checks each incoming pointer
 * against that list before following it.
 */
#include "recording_game.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "member_call.h"
#include "rbr/IRBRGame.h"

namespace testhost {

namespace {
// The games alive now. A slot looks its `this` up here before using it, so a
// plug-in that passes `this` another way fails a test instead of crashing it.
std::mutex g_liveMutex;
std::vector<const void*> g_live;
std::atomic<int> g_foreignThis{0};

// Must stay below g_liveMutex and g_live: its constructor uses both, and so does its destructor,
// which runs before theirs.
RecordingGame g_sink;  // where calls with a foreign `this` are recorded
}  // namespace

// Counts failed lookups, not calls: one StartGame with a foreign `this` adds 3, for the record,
// the callback test and the result.
int RecordingGame::foreign_this_calls() { return g_foreignThis.load(); }

// Free functions with `this` as their first parameter, called as the game's
// member functions are (member_call.h).
#define M TESTHOST_MEMBER
struct GameSlots {
    using Self = RecordingGame::Self;
    // Compares addresses only, so a foreign pointer is never read. The lock covers the list, not
    // the game returned, which must outlive the call.
    static RecordingGame& rg(Self* s) {
        {
            std::lock_guard<std::mutex> lock(g_liveMutex);
            if (std::find(g_live.begin(), g_live.end(), s) != g_live.end()) return *s->owner;
        }
        ++g_foreignThis;
        return g_sink;
    }
    static void rec(Self* s, const char* op, std::vector<double> nums, const char* text = nullptr,
                    bool hasText = false) {
        auto& g = rg(s);
        // StartGame is kept even while recording is off.
        if (!g.record && std::string(op) != "StartGame") return;
        // A null text is stored as "" with the last field true; an empty text, or a slot that has
        // none, gives "" and false.
        GameCall c{op, std::move(nums), text ? text : "", hasText && text == nullptr};
        g.calls.push_back(std::move(c));
    }
    static bool M StartGame(Self* s, int map, int car, int weather, int tyre, const char* setup) {
        // Numbers are kept as double, which holds a 32-bit int or a float exactly; a float 0.1f
        // therefore compares equal to 0.1f, not to 0.1.
        rec(s, "StartGame", {double(map), double(car), double(weather), double(tyre)}, setup, true);
        // Runs after the call is recorded and before the result is read, so the callback can still
        // choose what this call returns.
        if (rg(s).onStartGame) rg(s).onStartGame();
        return rg(s).startGameResult;
    }
    static void M WriteGameMessage(Self* s, const char* text, float time, float x, float y) {
        rec(s, "WriteGameMessage", {time, x, y}, text, true);
    }
    static void M WriteText(Self* s, float x, float y, const char* text) { rec(s, "WriteText", {x, y}, text, true); }
    static void M DrawBox(Self* s, int box, float x, float y) { rec(s, "DrawBox", {double(box), x, y}); }
    static void M DrawFlatBox(Self* s, float x, float y, float w, float h) { rec(s, "DrawFlatBox", {x, y, w, h}); }
    static void M DrawBlackOut(Self* s, float x, float y, float w, float h) { rec(s, "DrawBlackOut", {x, y, w, h}); }
    static void M DrawSelection(Self* s, float x, float y, float w, float h) { rec(s, "DrawSelection", {x, y, w, h}); }
    static void M DrawCarIcon(Self* s, float x, float y, int car) { rec(s, "DrawCarIcon", {x, y, double(car)}); }
    static void M SetDrawMode(Self* s, int f) { rec(s, "SetDrawMode", {double(f)}); }
    static void M ReSetDrawMode(Self* s, int f) { rec(s, "ReSetDrawMode", {double(f)}); }
    static void M SetFont(Self* s, int f) { rec(s, "SetFont", {double(f)}); }
    static void M SetMenuColor(Self* s, int i) { rec(s, "SetMenuColor", {double(i)}); }
    static void M SetColor(Self* s, float r, float g, float b, float a) { rec(s, "SetColor", {r, g, b, a}); }
    static int M GetLanguage(Self* s) {
        rec(s, "GetLanguage", {});
        return rg(s).language;
    }

    static void* const* table() {
        using namespace rbr::game_slot;
        // One table serves all games. Being static it starts zeroed, so a slot not filled below
        // stays null.
        static void* t[Count];
        // The slot number needs its full name: inside this struct a plain StartGame is the
        // function.
        t[rbr::game_slot::StartGame] = reinterpret_cast<void*>(&GameSlots::StartGame);
        t[rbr::game_slot::WriteGameMessage] = reinterpret_cast<void*>(&GameSlots::WriteGameMessage);
        t[rbr::game_slot::WriteText] = reinterpret_cast<void*>(&GameSlots::WriteText);
        t[rbr::game_slot::DrawBox] = reinterpret_cast<void*>(&GameSlots::DrawBox);
        t[rbr::game_slot::DrawFlatBox] = reinterpret_cast<void*>(&GameSlots::DrawFlatBox);
        t[rbr::game_slot::DrawBlackOut] = reinterpret_cast<void*>(&GameSlots::DrawBlackOut);
        t[rbr::game_slot::DrawSelection] = reinterpret_cast<void*>(&GameSlots::DrawSelection);
        t[rbr::game_slot::DrawCarIcon] = reinterpret_cast<void*>(&GameSlots::DrawCarIcon);
        t[rbr::game_slot::SetDrawMode] = reinterpret_cast<void*>(&GameSlots::SetDrawMode);
        t[rbr::game_slot::ReSetDrawMode] = reinterpret_cast<void*>(&GameSlots::ReSetDrawMode);
        t[rbr::game_slot::SetFont] = reinterpret_cast<void*>(&GameSlots::SetFont);
        t[rbr::game_slot::SetMenuColor] = reinterpret_cast<void*>(&GameSlots::SetMenuColor);
        t[rbr::game_slot::SetColor] = reinterpret_cast<void*>(&GameSlots::SetColor);
        t[rbr::game_slot::GetLanguage] = reinterpret_cast<void*>(&GameSlots::GetLanguage);
        return t;
    }
};

#undef M

RecordingGame::RecordingGame() : self_{GameSlots::table(), this} {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // The list and the plug-in hold the address of self_, so it must not change while the object
    // lives.
    g_live.push_back(&self_);
}

RecordingGame::~RecordingGame() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // From here on a late call through this pointer goes to g_sink instead of a dead object.
    g_live.erase(std::remove(g_live.begin(), g_live.end(), &self_), g_live.end());
}

std::vector<GameCall> RecordingGame::calls_named(const std::string& op) const {
    std::vector<GameCall> out;
    for (const auto& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

}  // namespace testhost
