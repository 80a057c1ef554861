#pragma once
// TCP over the system's sockets: what the HTTP client and the test servers
// need, nothing more. IPv4 only: the service is reached by an IPv4 name or a
// dotted address, and the test servers listen on 127.0.0.1.
//
// Every call that can wait takes a time-out in milliseconds; none waits longer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::net {

// Windows sockets must be started before the first socket of a library and
// cleaned up after its last one. The system counts both, so each successful
// startup() needs exactly one cleanup(). Under Linux they do nothing and
// startup() always succeeds. WSAStartup may load the system's protocol helper
// libraries: under the loader's lock (DllMain) that can deadlock, so where
// possible call startup() on the first entry from the host (RBR_CreatePlugin)
// rather than at process attach.
bool startup();
void cleanup();

enum class Wait { ready, timeout, error };

// One TCP connection; closed when the owner goes away.
class Socket {
public:
    Socket() = default;
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Resolves `host` (a dotted IPv4 address is taken as it is, anything else
    // is looked up as a name) and connects to the first of its addresses that
    // accepts, waiting at most `timeout_ms` for each and never past
    // `deadline`: once it has passed, the look-up's time included, no
    // address is tried (the look-up itself is not interrupted). A closed
    // socket on any failure, a port outside 1..65535 included.
    static Socket connect(
        const std::string& host, int port, int timeout_ms,
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

    bool is_open() const { return handle_ != kInvalid; }

    // Sends all `n` bytes, waiting at most `timeout_ms` whenever the system's
    // buffer is full. False on any failure; how much left is then unknown.
    bool send_all(const void* data, std::size_t n, int timeout_ms);

    // Takes up to `n` bytes of what has arrived: the count (> 0), 0 when the
    // peer has closed, -1 on an error. Waits when nothing has arrived yet:
    // call wait_readable first to bound the wait.
    long receive(void* buf, std::size_t n);

    // Waits until receive() will not wait: data, the end of the stream or an
    // error are ready.
    Wait wait_readable(int timeout_ms) const;

    // Turns off the coalescing of small sends, so each send leaves at once
    // (the test servers send replies in small pieces).
    void set_no_delay();

    // No more sending: the peer reads the end of the stream after what was sent.
    void shutdown_send();
    void close();

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    friend class Listener;
    std::intptr_t handle_ = kInvalid;
};

// A listening socket on a loopback address (127.x.y.z), for the test servers.
class Listener {
public:
    // Room for as many connections not yet accepted as the system allows.
    static constexpr int kMostPending = 0x7fffffff;
    // Listens at `port` (0: any free port, see port()) of `address`, a dotted
    // loopback address, with room for about `pending` connections not yet
    // accepted (the system may keep one more; a connect beyond them waits
    // unanswered). False on failure (also when the port is taken).
    bool open_loopback(int port = 0, const char* address = "127.0.0.1", int pending = kMostPending);
    bool is_open() const { return socket_.is_open(); }
    // The port it listens on; 0 when not open.
    int port() const { return port_; }
    // The next connection, or a closed socket when none came within `timeout_ms`.
    Socket accept(int timeout_ms);
    void close();

private:
    Socket socket_;
    int port_ = 0;
};

// Test programs only: while set (not null), Socket::connect asks `lookup`
// instead of the system, for dotted addresses too. It fills at most
// `capacity` IPv4 addresses (host byte order, 127.0.0.1 is 0x7F000001) and
// returns how many; none is a failed look-up. It runs on the connecting
// thread and may take its time, as a slow resolver does.
using LookupForTest = int (*)(const char* host, std::uint32_t* addresses, int capacity);
void set_lookup_for_test(LookupForTest lookup);

}  // namespace platform::net
