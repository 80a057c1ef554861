#pragma once
// A buffered TCP client stream: what the exchange routine reads and writes
// through. Lines end at LF, at CR, or at CR LF; every wait for data is bounded
// by the read time-out, after which the stream counts as failed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace grn::http {

class TcpStream {
public:
    // A line longer than this fails the stream: a reply is never held in
    // memory without bound, whatever a server sends.
    static constexpr std::size_t kMaxLineBytes = 1u << 20;
    // How often a wait for data looks at the cancel flag.
    static constexpr int kCancelPollMs = 20;

    TcpStream() = default;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects to `host` (dotted IPv4 address or name) at `port`, waiting at
    // most `connect_timeout_ms`; every later wait for data or for room to send
    // is bounded by `io_timeout_ms`. A host that holds a blank or a control
    // character (a line break from a redirect file) is refused here without a
    // look-up: no host name has such bytes.
    bool open(const std::string& host, int port, int connect_timeout_ms, int io_timeout_ms);

    // While `cancel` (may be null) is set, every wait for data fails at once,
    // and so does the stream.
    void watch(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // When `total_ms` is above 0: from now on, no wait (the connect of each
    // address a look-up gives, send, read) goes past `total_ms` from now; one
    // that would fails the stream, and a look-up that ends past it connects
    // nowhere.
    void limit_total(int total_ms);

    // Buffered until flush(); false once the stream has failed.
    bool write(std::string_view bytes);
    bool flush();

    // True when data or the end of the stream can be read without waiting,
    // within `timeout_ms`; false on time-out or failure (the stream stays usable).
    bool wait_readable(int timeout_ms);

    // The next line without its terminator; at most one terminator is taken.
    // False at the end of the stream before any byte of a line, and on failure.
    // A last line that the end of the stream cuts off is returned as it is.
    bool read_line(std::string& line);

    // Reads `n` bytes; fewer only at the end of the stream or on failure.
    std::size_t read(void* buffer, std::size_t n);

    // The peer has closed and every byte it sent was read.
    bool at_end() const { return eof_ && pos_ == end_; }
    // A connection, write or read error, or a read time-out.
    bool failed() const { return failed_; }

    void close();

private:
    bool fill();
    long receive_into(char* buffer, std::size_t n);
    platform::net::Wait wait_for_data(int timeout_ms);
    // `timeout_ms` cut to what is left of the total limit (0 once it passed).
    int bounded(int timeout_ms) const;
    bool past_deadline() const;
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

    platform::net::Socket socket_;
    std::string out_;
    char in_[8192];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    int io_timeout_ms_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
    bool limited_ = false;
    std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace grn::http
