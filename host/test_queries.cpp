// What a test host may ask the plug-in besides the game's own calls: the
// depth of the script stack between two host calls, a line of Lua run in the
// plug-in's state (the chaos driver records script errors and reads the Lua
// heap this way), a clock of the calling thread's processor time for such
// lines, what the plug-in is still busy with, and where the frame routine's
// entry is.
// Test libraries only (the native and the Windows test flavours): the
// deliverable exports nothing but RBR_CreatePlugin.
#include <algorithm>
#include <cstring>
#include <string>

#include "export.h"
#include "frame_hook.h"
#include "platform/testing.h"
#include "plugin.h"
#include "process_state.h"
#include "transfers/background_download.h"
#include "transfers/post_channel.h"
#include "transfers/request_queue.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

lua_State* current_state() {
    GravelrunnerPlugin* plugin = grn::process().currentPlugin;
    return plugin ? plugin->script().state() : nullptr;
}

// os.clock counts every thread of the process; the game's thread is the one
// a host call keeps waiting.
int thread_clock(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(platform::testing::thread_cpu_ms() / 1000.0));
    return 1;
}

int set_thread_clock(lua_State* L) {
    lua_pushcfunction(L, thread_clock);
    lua_setglobal(L, "thread_clock");
    return 0;
}

// `code` run protected in `L`: the text of its first result or the error
// message. The stack is left as it was.
bool run_code(lua_State* L, const char* code, std::string& result) {
    const int top = lua_gettop(L);
    const bool ok = luaL_loadstring(L, code) == 0 && lua_pcall(L, 0, 1, 0) == 0;
    std::size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    result = text ? std::string(text, n) : std::string();
    lua_settop(L, top);
    return ok;
}

// `text` into `out`, cut to `size` - 1 bytes and terminated; its whole length.
long copy_out(const std::string& text, char* out, unsigned long size) {
    if (out && size > 0) {
        const std::size_t copied = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(out, text.data(), copied);
        out[copied] = '\0';
    }
    return static_cast<long>(text.size());
}

}  // namespace

// Gives the current plug-in's state the global `thread_clock` (), the calling
// thread's processor time in seconds. 1 when it did, 0 without a plug-in or
// when the state had no memory for it.
extern "C" GRN_EXPORT int grn_script_add_thread_clock() {
    lua_State* L = current_state();
    return L && lua_cpcall(L, set_thread_clock, nullptr) == 0 ? 1 : 0;
}

// The current plug-in's stack depth; -1 when there is no plug-in or no state.
extern "C" GRN_EXPORT int grn_script_stack_top() {
    lua_State* L = current_state();
    return L ? lua_gettop(L) : -1;
}

// Runs `code` protected in the current plug-in's state and copies the text of
// its first result (or the error message) into `out`, cut to `size` - 1 bytes
// and terminated. Returns the whole text's length, so a caller can ask again
// with room enough; -1 - length for an error, -1 without a plug-in. The stack
// is left as it was.
extern "C" GRN_EXPORT long grn_script_run(const char* code, char* out, unsigned long size) {
    lua_State* L = current_state();
    if (!L || !code) return -1;
    std::string result;
    const bool ok = run_code(L, code, result);
    const long length = copy_out(result, out, size);
    return ok ? length : -1 - length;
}

// What the plug-in is still at, one line each: requests queued or in flight,
// a background download or a POST running, and what the scripts report
// (busy_report: workers at work, starts being prepared, dialogs waiting on
// the network). The empty text when it is idle, so a test host can wait for
// the plug-in rather than for a number of frames. Copied into `out` as by
// grn_script_run; returns the whole length, -1 without a plug-in, -1 - length
// when the scripts' report failed (its error is the text).
extern "C" GRN_EXPORT long grn_test_busy(char* out, unsigned long size) {
    lua_State* L = current_state();
    if (!L) return -1;
    std::string text;
    auto line = [&text](const std::string& l) { text += (text.empty() ? "" : "\n") + l; };
    if (const int n = grn::transfers::request_queue().in_flight(); n > 0)
        line(std::to_string(n) + (n == 1 ? " request" : " requests") + " queued or in flight");
    if (grn::transfers::background_download().dl_status() > 0) line("a background download running");
    if (grn::transfers::post_channel().post_state() == 1) line("a POST running");
    std::string scripts;
    const bool ok = run_code(L, "return busy_report()", scripts);
    if (!scripts.empty()) line(scripts);
    const long length = copy_out(text, out, size);
    return ok ? length : -1 - length;
}

// The frame routine's entry as the patched call reaches it (on i686 the
// register-keeping stub), for a test host that runs stage frames without the
// game's code: a Windows test host cannot find it by name, and on x86_64 the
// patched call's 32-bit displacement cannot reach it.
extern "C" GRN_EXPORT void* grn_test_frame_hook() { return reinterpret_cast<void*>(&grn_frame_hook); }
