// Compiled into the loader's test build only (never into dist/GRNstub.dll):
// the scripted server listens on a port of its own, which no redirect file
// can name.
#include "export.h"
#include "http/server_address.h"

extern "C" GRN_EXPORT void grn_stub_set_server(const char* host, int port) {
    grn::http::set_server(host, port);
}
