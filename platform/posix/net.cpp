/*
 * Provides TCP over IPv4 with time limits on Linux. Connecting resolves the host, tries its
 * addresses in turn until one answers or the deadline passes, and hands back a blocking socket;
 * failure shows as a socket that is not open. Waits with a time-out go through one poll helper
 * that carries on after signals. Socket owns its descriptor and passes it on by moving, and
 * Listener, bound to loopback addresses alone, holds its listening descriptor in such a Socket.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform::net {

namespace {

using Clock = std::chrono::steady_clock;

// poll() for one descriptor, resumed after signals until the time-out is used up.
Wait poll_one(int fd, short events, int timeout_ms) {
    // A negative time-out counts as 0, where poll itself would wait without end. The fixed
    // deadline keeps repeated signals from stretching the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        // An error or a hang-up also makes poll return above 0. Ready therefore means that the
        // next call will have an answer, not that it will succeed.
        if (rc > 0) return Wait::ready;
        if (rc == 0) return Wait::timeout;
        if (errno != EINTR) return Wait::error;
    }
}

bool set_blocking(int fd, bool blocking) {
    // The present flags are read first, so that the others survive the change.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// A connect that gives up after `timeout_ms`: non-blocking, then wait for the outcome.
bool connect_within(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
    if (!set_blocking(fd, false)) return false;
    if (::connect(fd, addr, len) != 0) {
        // After EINTR the connection goes on being set up in the background, just as after
        // EINPROGRESS, so both wait for the outcome.
        if (errno != EINPROGRESS && errno != EINTR) return false;
        if (poll_one(fd, POLLOUT, timeout_ms) != Wait::ready) return false;
        // A refused connection makes the descriptor writable too; SO_ERROR tells the two apart.
        int err = 0;
        socklen_t errlen = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errlen) != 0 || err != 0) return false;
    }
    // Back to blocking, which receive() relies on to wait for data.
    return set_blocking(fd, true);
}

// The test programs' stand-in for the system's look-up (set_lookup_for_test).
std::atomic<LookupForTest> lookup_for_test{nullptr};
constexpr int kLookupForTestCapacity = 8;

}  // namespace

// Null brings the system's look-up back. The pointer is atomic, so it may be set while another
// thread connects.
void set_lookup_for_test(LookupForTest lookup) { lookup_for_test = lookup; }

bool startup() { return true; }
void cleanup() {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check, assigning a socket to itself would close it.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

Socket Socket::connect(const std::string& host, int port, int timeout_ms, Clock::time_point deadline) {
    if (port < 1 || port > 65535) return Socket();
    Socket result;
    // Each address waits what is left until the deadline at most (rounded up,
    // so that the wait reaches it); with less than a millisecond left, none
    // is tried.
    auto attempt = [&](std::uint32_t address) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // With 250.4 ms left, `left` is 250: a time-out of 1000 waits 251 ms, one of 100 waits 100
        // ms.
        const int wait_ms = left < timeout_ms ? static_cast<int>(left) + 1 : timeout_ms;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(address);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return false;
        // From here the descriptor has an owner, so a failed attempt closes it.
        Socket candidate(fd);
        if (!connect_within(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, wait_ms)) return false;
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
        // Copied out rather than cast, which avoids reading the generic address through another
        // type.
        std::memcpy(&addr, ai->ai_addr, sizeof addr);
        if (attempt(ntohl(addr.sin_addr.s_addr))) break;
    }
    freeaddrinfo(list);
    return result;
}

// The time-out applies to each wait for room, so a slow peer can make the whole call last longer.
// After false, part of the data may already be sent.
bool Socket::send_all(const void* data, std::size_t n, int timeout_ms) {
    if (!is_open()) return false;
    const int fd = static_cast<int>(handle_);
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        if (poll_one(fd, POLLOUT, timeout_ms) != Wait::ready) return false;
        // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE in the game's process.
        ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // The socket can be full again although poll reported room; MSG_DONTWAIT then returns
            // at once and the loop waits anew.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// 0 means that the peer has finished sending (for n above 0), -1 an error or a closed socket. It
// waits without limit; call wait_readable() first to bound the wait.
long Socket::receive(void* buf, std::size_t n) {
    if (!is_open()) return -1;
    for (;;) {
        ssize_t got = ::recv(static_cast<int>(handle_), buf, n, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

Wait Socket::wait_readable(int timeout_ms) const {
    if (!is_open()) return Wait::error;
    return poll_one(static_cast<int>(handle_), POLLIN, timeout_ms);
}

void Socket::set_no_delay() {
    if (!is_open()) return;
    int on = 1;
    // The result is not looked at: if the option cannot be set, small packets may be delayed but
    // the data still arrives.
    setsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The peer reads the end of the data, while receive() here goes on working.
void Socket::shutdown_send() {
    if (is_open()) ::shutdown(static_cast<int>(handle_), SHUT_WR);
}

void Socket::close() {
    if (is_open()) ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
}

// port_ and socket_ are set at the very end, so any failure leaves the listener closed and `s`
// closes the descriptor.
bool Listener::open_loopback(int port, const char* address, int pending) {
    close();
    if (port < 0 || port > 65535) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    Socket s(fd);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) return false;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    if (::listen(fd, pending) != 0) return false;
    // accept() after a wait must not block on a connection that went away meanwhile.
    if (!set_blocking(fd, false)) return false;
    // With port 0 the system picks a free one; getsockname finds out which.
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    port_ = ntohs(addr.sin_port);
    socket_ = std::move(s);
    return true;
}

Socket Listener::accept(int timeout_ms) {
    if (!is_open() || socket_.wait_readable(timeout_ms) != Wait::ready) return Socket();
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, so receive()
    // can wait on it.
    int fd = ::accept4(static_cast<int>(socket_.handle_), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? Socket() : Socket(fd);
}

void Listener::close() {
    socket_.close();
    port_ = 0;
}

}  // namespace platform::net
