#include "platform/file_faults.h"

#include <atomic>
#include <cstdlib>

namespace platform::fs {

const char* call_name(Call call) {
    switch (call) {
    case Call::open: return "open";
    case Call::read: return "read";
    case Call::write: return "write";
    case Call::rename: return "rename";
    case Call::remove: return "delete";
    case Call::copy: return "copy";
    case Call::make_folder: return "make folder";
    case Call::list: return "list";
    }
    return "?";
}

#if defined(GRN_FILE_FAULTS)
namespace {

// Calls come from the game thread and from the file jobs' threads alike.
std::atomic<unsigned long> g_count{0};
std::atomic<unsigned long> g_armed_at{0};
std::atomic<bool> g_stop{false};
std::atomic<int> g_fired{-1};

}  // namespace

bool file_call(Call call) {
    const unsigned long n = g_count.fetch_add(1) + 1;
    const unsigned long k = g_armed_at.load();
    if (k == 0 || n != k) return false;
    g_fired.store(static_cast<int>(call));
    // _Exit runs no atexit handler, no destructor and flushes no stdio
    // buffer: what was not handed to the system is lost, as in a crash.
    if (g_stop.load()) std::_Exit(faults::kStoppedExitCode);
    return true;
}

namespace faults {

void arm(Kind kind, unsigned long k) {
    g_armed_at.store(0);
    g_fired.store(-1);
    g_stop.store(kind == Kind::stop);
    g_count.store(0);
    g_armed_at.store(k);
}

void count_only() { arm(Kind::fail, 0); }

unsigned long calls() { return g_count.load(); }

bool fired() { return g_fired.load() >= 0; }

std::string fired_call() {
    const int c = g_fired.load();
    return c < 0 ? std::string() : call_name(static_cast<Call>(c));
}

}  // namespace faults
#endif

}  // namespace platform::fs
