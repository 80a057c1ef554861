// Compiled into the loader's test build only (never into dist/GRNstub.dll):
// the scripted server listens on a port of its own, which no redirect file
// can name.
#include <exception>
#include <stdexcept>
#include <string>

#include "export.h"
#include "http/server_address.h"
#include "loader.h"
#include "platform/file_faults.h"
#include "platform/held_file.h"

extern "C" GRN_EXPORT void grn_stub_set_server(const char* host, int port) {
    grn::http::set_server(host, port);
}

// Shorter total limits, so that a slow server's test ends in seconds.
extern "C" GRN_EXPORT void grn_stub_set_total_limits(int packageMs, int signatureMs) {
    grn::stub::set_total_limits_for_test(packageMs, signatureMs);
}

// Sees each load of the main plug-in, just before it, and may refuse its
// flags as a system without them does.
extern "C" GRN_EXPORT void grn_stub_set_load_hook(platform::testing::LoadHook hook) {
    platform::testing::set_load_hook(hook);
}

// std::terminate with an exception in flight, as an exception nothing catches
// would end the loader: its own terminate handler (entry.cpp) reports it.
extern "C" GRN_EXPORT void grn_stub_terminate_for_test(const char* what) {
    try {
        throw std::runtime_error(what);
    } catch (...) {
        std::terminate();
    }
}

// The loader's own copy of the file-fault switch (platform/file_faults.h): it
// is linked into this library, so the test program's copy never sees the
// loader's calls. `stop` non-zero: the process ends at the k-th call.
extern "C" GRN_EXPORT void grn_stub_arm_file_faults(int stop, unsigned long k) {
    platform::fs::faults::arm(stop ? platform::fs::faults::Kind::stop : platform::fs::faults::Kind::fail, k);
}

// The loader's file calls since it was armed, and the armed call's kind
// ("" while it has not come).
extern "C" GRN_EXPORT unsigned long grn_stub_file_calls() { return platform::fs::faults::calls(); }

extern "C" GRN_EXPORT const char* grn_stub_fired_file_call() {
    static std::string name;
    name = platform::fs::faults::fired_call();
    return name.c_str();
}
