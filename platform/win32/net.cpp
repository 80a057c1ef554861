#include "platform/net.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>

namespace platform::net {

namespace {

SOCKET as_socket(std::intptr_t h) { return static_cast<SOCKET>(h); }

timeval to_timeval(int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    return tv;
}

// select() on one socket: readable, or writable / failed (a pending connect
// reports its failure in the except set). Readable already covers data, the
// peer's close and a reset, so a read waits in the read set alone: a socket in
// two sets of one select can take Wine's server down (wineserver 8.0 asserts
// in complete_async_poll when both entries fire).
Wait select_one(SOCKET s, bool for_write, int timeout_ms) {
    fd_set main_set, except_set;
    FD_ZERO(&main_set);
    FD_ZERO(&except_set);
    FD_SET(s, &main_set);
    FD_SET(s, &except_set);
    timeval tv = to_timeval(timeout_ms);
    int rc = for_write ? ::select(0, nullptr, &main_set, &except_set, &tv)
                       : ::select(0, &main_set, nullptr, nullptr, &tv);
    if (rc == SOCKET_ERROR) return Wait::error;
    if (rc == 0) return Wait::timeout;
    if (for_write && FD_ISSET(s, &except_set)) return Wait::error;
    return Wait::ready;
}

bool set_blocking(SOCKET s, bool blocking) {
    u_long nonblocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

// A connect that gives up after `timeout_ms`: non-blocking, then wait for the outcome.
bool connect_within(SOCKET s, const sockaddr* addr, int len, int timeout_ms) {
    if (!set_blocking(s, false)) return false;
    if (::connect(s, addr, len) == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        if (select_one(s, true, timeout_ms) != Wait::ready) return false;
        int err = 0;
        int errlen = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &errlen) != 0 || err != 0)
            return false;
    }
    return set_blocking(s, true);
}

// The test programs' stand-in for the system's look-up (set_lookup_for_test).
std::atomic<LookupForTest> lookup_for_test{nullptr};
constexpr int kLookupForTestCapacity = 8;

}  // namespace

void set_lookup_for_test(LookupForTest lookup) { lookup_for_test = lookup; }

bool startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void cleanup() { WSACleanup(); }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

Socket Socket::connect(const std::string& host, int port, int timeout_ms,
                       std::chrono::steady_clock::time_point deadline) {
    if (port < 1 || port > 65535) return Socket();
    Socket result;
    // Each address waits what is left until the deadline at most (rounded up,
    // so that the wait reaches it); with less than a millisecond left, none
    // is tried.
    auto attempt = [&](std::uint32_t address) {
        const auto before = deadline - std::chrono::steady_clock::now();
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(before).count();
        if (left <= 0) return false;
        const int wait_ms = left < timeout_ms ? static_cast<int>(left) + 1 : timeout_ms;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(address);
        addr.sin_port = htons(static_cast<u_short>(port));
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) return false;
        Socket candidate(static_cast<std::intptr_t>(s));
        if (!connect_within(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, wait_ms)) return false;
        result = std::move(candidate);
        return true;
    };
    if (const LookupForTest lookup = lookup_for_test.load()) {
        std::uint32_t found[kLookupForTestCapacity];
        const int n = lookup(host.c_str(), found, kLookupForTestCapacity);
        for (int i = 0; i < n && i < kLookupForTestCapacity; ++i)
            if (attempt(found[i])) break;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return Socket();
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in addr;
        std::memcpy(&addr, ai->ai_addr, sizeof addr);
        if (attempt(ntohl(addr.sin_addr.s_addr))) break;
    }
    freeaddrinfo(list);
    return result;
}

bool Socket::send_all(const void* data, std::size_t n, int timeout_ms) {
    if (!is_open()) return false;
    SOCKET s = as_socket(handle_);
    // Non-blocking while sending, so that a peer that reads nothing costs at
    // most the time-out, not a send() that waits for room forever.
    if (!set_blocking(s, false)) return false;
    auto p = static_cast<const char*>(data);
    bool ok = true;
    while (n > 0) {
        if (select_one(s, true, timeout_ms) != Wait::ready) {
            ok = false;
            break;
        }
        int piece = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        int sent = ::send(s, p, piece, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
            ok = false;
            break;
        }
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return set_blocking(s, true) && ok;
}

long Socket::receive(void* buf, std::size_t n) {
    if (!is_open()) return -1;
    int len = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    int got = ::recv(as_socket(handle_), static_cast<char*>(buf), len, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

Wait Socket::wait_readable(int timeout_ms) const {
    if (!is_open()) return Wait::error;
    return select_one(as_socket(handle_), false, timeout_ms);
}

void Socket::set_no_delay() {
    if (!is_open()) return;
    BOOL on = TRUE;
    setsockopt(as_socket(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void Socket::shutdown_send() {
    if (is_open()) ::shutdown(as_socket(handle_), SD_SEND);
}

void Socket::close() {
    if (is_open()) closesocket(as_socket(handle_));
    handle_ = kInvalid;
}

bool Listener::open_loopback(int port, const char* address, int pending) {
    close();
    if (port < 0 || port > 65535) return false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    Socket owner(static_cast<std::intptr_t>(s));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) return false;
    addr.sin_port = htons(static_cast<u_short>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) return false;
    if (::listen(s, pending) == SOCKET_ERROR) return false;
    // accept() after a wait must not block on a connection that went away meanwhile.
    if (!set_blocking(s, false)) return false;
    int len = sizeof addr;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == SOCKET_ERROR) return false;
    port_ = ntohs(addr.sin_port);
    socket_ = std::move(owner);
    return true;
}

Socket Listener::accept(int timeout_ms) {
    if (!is_open() || socket_.wait_readable(timeout_ms) != Wait::ready) return Socket();
    SOCKET s = ::accept(as_socket(socket_.handle_), nullptr, nullptr);
    if (s == INVALID_SOCKET) return Socket();
    Socket accepted(static_cast<std::intptr_t>(s));
    // Windows hands the listener's non-blocking mode on to the accepted socket.
    if (!set_blocking(s, true)) return Socket();
    return accepted;
}

void Listener::close() {
    socket_.close();
    port_ = 0;
}

}  // namespace platform::net
