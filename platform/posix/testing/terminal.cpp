#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace platform::terminal {

namespace {

termios g_saved;
std::atomic<bool> g_raw{false};
volatile sig_atomic_t g_interrupted = 0;

void restore() {
    if (g_raw.exchange(false)) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        // Cursor back, attributes off, leave the alternate screen.
        const char reset[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
        (void)!::write(STDOUT_FILENO, reset, sizeof reset - 1);
    }
}

void on_signal(int) { g_interrupted = 1; }

int read_byte(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    unsigned char c;
    return ::read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

}  // namespace

bool is_tty() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

bool size(int* rows, int* cols) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}

RawMode::RawMode() {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (!is_tty() || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    termios raw = g_saved;
    raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C still interrupts
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
    g_raw = true;
    std::atexit(restore);
    const char enter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
    (void)!::write(STDOUT_FILENO, enter, sizeof enter - 1);
    active_ = true;
}

RawMode::~RawMode() { restore(); }

KeyPress read_key(int timeout_ms) {
    const int c = read_byte(timeout_ms);
    if (c < 0) return {};
    switch (c) {
        case '\r':
        case '\n':
            return {Key::enter, 0};
        case 127:
        case 8:
            return {Key::backspace, 0};
        case 17:  // Ctrl-Q
            return {Key::quit, 0};
        case 16:  // Ctrl-P
            return {Key::picture, 0};
        case 27: {
            const int c2 = read_byte(30);
            if (c2 < 0) return {Key::escape, 0};
            if (c2 == '[' || c2 == 'O') {
                const int c3 = read_byte(30);
                switch (c3) {
                    case 'A': return {Key::up, 0};
                    case 'B': return {Key::down, 0};
                    case 'C': return {Key::right, 0};
                    case 'D': return {Key::left, 0};
                    case 'P': return {Key::f1, 0};  // ESC O P
                    case '1':                       // ESC [ 1 1 ~
                        if (read_byte(30) == '1') read_byte(30);
                        return {Key::f1, 0};
                    default: return {};
                }
            }
            return {Key::escape, 0};
        }
        default:
            if (c >= 32 && c < 127) return {Key::character, static_cast<char>(c)};
            return {};
    }
}

void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool interrupted() { return g_interrupted != 0; }

}  // namespace platform::terminal
