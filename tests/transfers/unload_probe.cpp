// A library built like the plug-in from the transfers, for the unload test:
// it starts each kind of transfer on request and reports, from the last of
// its own destructors, that it is being unloaded.
#include "http/server_address.h"
#include "transfers/background_download.h"
#include "transfers/post_channel.h"
#include "transfers/request_queue.h"

#if defined(_WIN32)
#define GRN_EXPORT __declspec(dllexport)
#else
#define GRN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using Unloaded = void (*)();

// Made before any transfer, so destroyed after all of them.
struct UnloadReport {
    Unloaded report = nullptr;
    ~UnloadReport() {
        if (report) report();
    }
};

}  // namespace

extern "C" GRN_EXPORT void probe_begin(const char* host, int port, Unloaded unloaded) {
    static UnloadReport report;
    report.report = unloaded;
    grn::http::set_server(host, port);
}

extern "C" GRN_EXPORT int probe_send_get(const char* path) { return grn::transfers::request_queue().send_get(path); }

extern "C" GRN_EXPORT int probe_dl_async(const char* path) {
    return grn::transfers::background_download().dl_async(path) ? 1 : 0;
}

extern "C" GRN_EXPORT int probe_send_post(const char* path, const char* body) {
    return grn::transfers::post_channel().send_post(path, body);
}
