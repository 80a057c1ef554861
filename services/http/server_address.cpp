/*
 * Holds one host and port behind a mutex and hands them out by value. Every change, a reset or a
 * redirect file included, ends in set_server, so host and port are replaced together under the
 * lock. A redirect file is read before that lock is taken, so slow file access holds up no reader.
 */
#include "http/server_address.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "grn_config.h"

namespace grn::http {

namespace {

struct SharedAddress {
    std::mutex lock;
    ServerAddress address = default_server();
};

SharedAddress& shared() {
    // Built once, on the first call, even when threads race for it; its initializer runs
    // default_server(), so that function must not call back into shared().
    static SharedAddress state;
    return state;
}

// The redirect names are Windows paths; where the separator is '/', say so.
std::string local_path(std::string path) {
    constexpr auto separator = static_cast<char>(std::filesystem::path::preferred_separator);
    for (char& c : path)
        if (c == '\\') c = separator;
    return path;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

ServerAddress default_server() { return ServerAddress{grn::config::host, kDefaultPort}; }

ServerAddress server_address() {
    auto& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.address;
}

void set_server(std::string host, int port) {
    auto& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.address.host = std::move(host);
    s.address.port = port;
}

void reset_server() {
    ServerAddress fresh = default_server();
    set_server(std::move(fresh.host), fresh.port);
}

bool apply_redirect_files() {
    for (const char* name : kRedirectFiles) {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(local_path(name).c_str(), "rb"));
        if (!file) continue;
        char buffer[kRedirectMaxBytes];
        const std::size_t got = std::fread(buffer, 1, kRedirectMaxBytes, file.get());
        // A short read just means a small file; an empty one sets an empty host, which
        // TcpStream::open refuses.
        if (std::ferror(file.get())) return false;
        set_server(redirect_host(std::string_view(buffer, got)), kDefaultPort);
        return true;
    }
    return false;
}

std::string redirect_host(std::string_view head) {
    head = head.substr(0, kRedirectMaxBytes);
    return std::string(head.substr(0, head.find('\0')));
}

}  // namespace grn::http
