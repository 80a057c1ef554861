#pragma once
// The game's side of the boundary: an IRBRGame laid out by hand as a table of
// function pointers in the host's slot order, so that a layout error in our own
// interface header fails a test instead of being compiled into both sides.
// Every call is recorded with its arguments.
#include <functional>
#include <string>
#include <vector>

namespace testhost {

struct GameCall {
    std::string op;            // the operation's name, e.g. "WriteText"
    std::vector<double> nums;  // numeric arguments in order (ints and floats alike)
    std::string text;          // the text argument, if the operation has one
    bool textWasNull = false;  // the plug-in passed a null pointer for the text
};

class RecordingGame {
public:
    RecordingGame();
    ~RecordingGame();
    RecordingGame(const RecordingGame&) = delete;
    RecordingGame& operator=(const RecordingGame&) = delete;

    // What to hand to RBR_CreatePlugin (an IRBRGame* as far as the plug-in knows).
    void* as_game() { return &self_; }

    std::vector<GameCall> calls;
    bool startGameResult = true;
    // Runs inside StartGame, before it returns (to look at host memory then).
    std::function<void()> onStartGame;
    int language = 0;
    // When false, drawing calls are not recorded (benchmarks and long runs).
    bool record = true;

    void clear() { calls.clear(); }
    // Calls that reached a slot with a `this` that is no game of ours: the
    // plug-in called with another convention than the game's member calls.
    static int foreign_this_calls();
    std::vector<GameCall> calls_named(const std::string& op) const;

private:
    // Layout as the host's compiler makes it: the table pointer, then our data.
    struct Self {
        void* const* vtable;
        RecordingGame* owner;
    } self_;
    friend struct GameSlots;
};

}  // namespace testhost
