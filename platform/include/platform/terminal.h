#pragma once
// The terminal the simulator runs in: raw keys in, screen text out. Linux only
// (the simulator is a native program); part of the test-support library.
#include <string>

namespace platform::terminal {

// Keys as the simulator understands them.
enum class Key { none, up, down, left, right, enter, backspace, escape, f1, picture, quit, character };

struct KeyPress {
    Key key = Key::none;
    char ch = 0;  // for Key::character
};

bool is_tty();
// Rows and columns of the terminal; false when there is none.
bool size(int* rows, int* cols);

// Raw mode for as long as the object lives; the terminal is restored when it
// goes away, also when the program is ended by Ctrl-C or a signal.
class RawMode {
public:
    RawMode();
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

// The next key, waiting at most `timeout_ms`; Key::none when none came.
KeyPress read_key(int timeout_ms);
void write(const std::string& text);
// True once SIGINT or SIGTERM arrived.
bool interrupted();

}  // namespace platform::terminal
