#include "recording_game.h"

#include "rbr/IRBRGame.h"

namespace testhost {

// Free functions with `this` as their first parameter: the member-call
// convention of every test flavour (x86_64 Linux and Windows).
struct GameSlots {
    using Self = RecordingGame::Self;
    static RecordingGame& rg(Self* s) { return *s->owner; }
    static void rec(Self* s, const char* op, std::vector<double> nums, const char* text = nullptr,
                    bool hasText = false) {
        auto& g = rg(s);
        if (!g.record && std::string(op) != "StartGame") return;
        GameCall c{op, std::move(nums), text ? text : "", hasText && text == nullptr};
        g.calls.push_back(std::move(c));
    }
    static bool StartGame(Self* s, int map, int car, int weather, int tyre, const char* setup) {
        rec(s, "StartGame", {double(map), double(car), double(weather), double(tyre)}, setup, true);
        if (rg(s).onStartGame) rg(s).onStartGame();
        return rg(s).startGameResult;
    }
    static void WriteGameMessage(Self* s, const char* text, float time, float x, float y) {
        rec(s, "WriteGameMessage", {time, x, y}, text, true);
    }
    static void WriteText(Self* s, float x, float y, const char* text) { rec(s, "WriteText", {x, y}, text, true); }
    static void DrawBox(Self* s, int box, float x, float y) { rec(s, "DrawBox", {double(box), x, y}); }
    static void DrawFlatBox(Self* s, float x, float y, float w, float h) { rec(s, "DrawFlatBox", {x, y, w, h}); }
    static void DrawBlackOut(Self* s, float x, float y, float w, float h) { rec(s, "DrawBlackOut", {x, y, w, h}); }
    static void DrawSelection(Self* s, float x, float y, float w, float h) { rec(s, "DrawSelection", {x, y, w, h}); }
    static void DrawCarIcon(Self* s, float x, float y, int car) { rec(s, "DrawCarIcon", {x, y, double(car)}); }
    static void SetDrawMode(Self* s, int f) { rec(s, "SetDrawMode", {double(f)}); }
    static void ReSetDrawMode(Self* s, int f) { rec(s, "ReSetDrawMode", {double(f)}); }
    static void SetFont(Self* s, int f) { rec(s, "SetFont", {double(f)}); }
    static void SetMenuColor(Self* s, int i) { rec(s, "SetMenuColor", {double(i)}); }
    static void SetColor(Self* s, float r, float g, float b, float a) { rec(s, "SetColor", {r, g, b, a}); }
    static int GetLanguage(Self* s) {
        rec(s, "GetLanguage", {});
        return rg(s).language;
    }

    static void* const* table() {
        using namespace rbr::game_slot;
        static void* t[Count];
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

RecordingGame::RecordingGame() : self_{GameSlots::table(), this} {}

std::vector<GameCall> RecordingGame::calls_named(const std::string& op) const {
    std::vector<GameCall> out;
    for (const auto& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

}  // namespace testhost
