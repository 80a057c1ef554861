// Redirect files of any bytes: the host they name is the file's start up to
// its first NUL byte and at most kRedirectMaxBytes long, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string host = grn::http::redirect_host(file);
    if (host.size() > grn::http::kRedirectMaxBytes) std::abort();
    if (host.find('\0') != std::string::npos) std::abort();
    if (file.compare(0, host.size(), host) != 0) std::abort();
    // It stops only at a NUL byte or at the limit.
    if (host.size() < file.size() && host.size() < grn::http::kRedirectMaxBytes && file[host.size()] != '\0')
        std::abort();
    return 0;
}
