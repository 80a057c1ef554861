#pragma once
// The server address every exchange uses: one per loaded library, shared by
// all threads. Its default host comes from config/service.conf, its port is 80;
// a redirect file may replace the host once at start, set_server both at any
// time. Each exchange takes a copy when it starts, so a change never touches
// an exchange in progress.
#include <cstddef>
#include <string>
#include <string_view>

namespace grn::http {

inline constexpr int kDefaultPort = 80;

struct ServerAddress {
    std::string host;
    int port = kDefaultPort;
};

// The redirect files, relative to the game folder, in the order they are tried.
inline constexpr const char* kRedirectFiles[] = {
    "grndata\\redirect",
    "grndata\\redirect.txt",
    "plugins\\redirect",
    "plugins\\redirect.txt",
};
inline constexpr std::size_t kRedirectMaxBytes = 255;

// The configured host at port 80.
ServerAddress default_server();

// A copy of the current address, taken under the address lock.
ServerAddress server_address();

// Replaces host and port (the script function set_server). A port outside
// 1..65535 is kept as given; every exchange then fails to connect.
void set_server(std::string host, int port);

// Back to default_server(), as when the library was loaded.
void reset_server();

// Opens the redirect files in their order and reads the first that opens:
// its first 255 bytes, up to a NUL byte, become the host, verbatim (blanks and
// line breaks included), and the port becomes 80. Returns true when a file
// set the host; when none opens, or the one that opens cannot be read, the
// address stays as it was.
bool apply_redirect_files();

// The host that a redirect file beginning with `head` names: its first
// kRedirectMaxBytes bytes up to a NUL byte, verbatim.
std::string redirect_host(std::string_view head);

}  // namespace grn::http
