#pragma once
// The host's game interface as the plug-in calls it. Fourteen virtual
// operations in the host's slot order and no destructor slot: the host owns
// the object and never lets a plug-in delete it.
#include "rbr/calling.h"

class IRBRGame {
public:
    // slot 0: starts a stage; false when the host refuses.
    virtual bool RBR_THISCALL StartGame(int map, int car, int weather, int tyre, const char* setup) = 0;
    // slot 1: an in-game message shown for `time` seconds at (x, y).
    virtual void RBR_THISCALL WriteGameMessage(const char* text, float time, float x, float y) = 0;
    virtual void RBR_THISCALL WriteText(float x, float y, const char* text) = 0;
    virtual void RBR_THISCALL DrawBox(int box, float x, float y) = 0;
    virtual void RBR_THISCALL DrawFlatBox(float x, float y, float width, float height) = 0;
    virtual void RBR_THISCALL DrawBlackOut(float x, float y, float width, float height) = 0;
    virtual void RBR_THISCALL DrawSelection(float x, float y, float width, float height) = 0;
    virtual void RBR_THISCALL DrawCarIcon(float x, float y, int car) = 0;
    virtual void RBR_THISCALL SetDrawMode(int flags) = 0;
    virtual void RBR_THISCALL ReSetDrawMode(int flags) = 0;
    virtual void RBR_THISCALL SetFont(int font) = 0;
    virtual void RBR_THISCALL SetMenuColor(int index) = 0;
    virtual void RBR_THISCALL SetColor(float r, float g, float b, float a) = 0;
    // slot 13
    virtual int RBR_THISCALL GetLanguage() = 0;

protected:
    // Not virtual on purpose: a virtual destructor would add slots the host lacks.
    ~IRBRGame() = default;
};

// Slot numbers, for code that calls through a raw table (test hosts).
namespace rbr::game_slot {
enum : int {
    StartGame, WriteGameMessage, WriteText, DrawBox, DrawFlatBox, DrawBlackOut, DrawSelection,
    DrawCarIcon, SetDrawMode, ReSetDrawMode, SetFont, SetMenuColor, SetColor, GetLanguage,
    Count
};
}
