#pragma once
// Test support: the game's window and the process's message boxes as a test
// host sees them. Windows makes them for real (tests run under Wine); Linux has
// no windows, so a fake window system stands behind the grn_testhost_* hooks
// that the platform layer of the plug-in looks for. Linked into test programs
// only (grn_platform_testing), never into a deliverable.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::testing {

struct Message {
    unsigned int msg;
    std::uintptr_t wparam;
    bool operator==(const Message&) const = default;
};

// A top-level window of class "D3D Window" whose own procedure (the "host's
// procedure") records every message it receives. One per process at a time.
class GameWindow {
public:
    GameWindow();
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    bool valid() const;
    // Sends a message to the window's current procedure (ours, or whoever
    // subclassed it) and returns once it was handled.
    void send(unsigned int msg, std::uintptr_t wparam, std::intptr_t lparam = 0);
    void send_key_down(unsigned int vk) { send(0x0100, vk, 1); }
    // True once someone replaced the window's procedure.
    bool subclassed() const;
    // The next replacement of the window's procedure is followed at once by
    // this message to the new procedure, as a message that arrives in that
    // very moment. Linux only (can_deliver_during_subclass); on Windows the
    // moment cannot be reached from outside.
    void deliver_during_subclass(unsigned int msg, std::uintptr_t wparam);
    static bool can_deliver_during_subclass();
    // Handles queued messages (Windows needs it for cross-thread work).
    void pump();

    // Messages that reached the host's procedure, in order.
    std::vector<Message> hostReceived;
    // Messages that reached the system's default procedure. Linux only: on
    // Windows that procedure cannot be watched, and this stays empty.
    std::vector<Message> defaultReceived;
    static bool can_watch_default_procedure();

    struct Impl;

private:
    Impl* impl_;
};

// While alive, answers every message box the process shows with OK and keeps
// its text (Windows: a watcher thread finds the box and presses its button;
// Linux: the plug-in hands the text to grn_testhost_message_box).
class MessageBoxWatcher {
public:
    MessageBoxWatcher();
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;
    // The texts seen so far, with their captions.
    std::vector<std::string> texts() const;
    std::vector<std::string> captions() const;

    struct Impl;

private:
    Impl* impl_;
};

// The processor time the calling thread has used, in milliseconds: tells a
// call that worked long from one that waited for the processor on a busy
// machine.
double thread_cpu_ms();

// The bytes of memory the process holds for itself alone (Windows: the
// private bytes; Linux: the resident anonymous memory), for a long run's
// memory curve; 0 when the system does not tell.
std::uint64_t private_bytes();

// Starts this program again, in the current folder, with `arguments` after
// its name (words separated by blanks) and `variable`=`value` added to its
// environment, its output going nowhere, and waits for it: its exit code, or -1 when it could not be started or did not end
// within `timeout_ms` (then it is ended). For harnesses that need a process
// to end in the middle of its work where no fork() exists.
int run_this_program(const std::string& arguments, const std::string& variable, const std::string& value,
                     unsigned timeout_ms);

// Makes `link` point at `target` (both paths as the file layer takes them):
// for a folder a junction on Windows, a symbolic link on Linux; for a file a
// symbolic link. False when the system (or Wine) cannot make one; the
// system's error text in `why`.
bool make_link(const std::string& link, const std::string& target, bool folder, std::string* why);

// Windows only: watches the process's dialogs titled `title` (the update
// loader's progress dialog). Keeps each new text of its control `textId`, and
// once that text reads `cancelWhen` (when not empty) presses Cancel, or
// chooses Close from the window menu (WM_SYSCOMMAND SC_CLOSE) as a player who
// closes the window does.
class DialogWatcher {
public:
    enum class Close { cancel_button, window_menu };
    DialogWatcher(std::string title, int textId, std::string cancelWhen = {}, Close how = Close::cancel_button);
    ~DialogWatcher();
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;
    // How many dialogs were shown.
    int shown() const;
    // The texts the control showed, in order (empty ones left out).
    std::vector<std::string> texts() const;
    // Milliseconds from closing until the dialog was hidden; -1 until then.
    int cancel_to_close_ms() const;

    struct Impl;

private:
    Impl* impl_;
};

}  // namespace platform::testing
