#include "http/tcp_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace grn::http {

namespace {

bool plausible_host(const std::string& host) {
    if (host.empty()) return false;
    // Unsigned, because a byte such as 0xC3 would be negative as a signed char and be refused as
    // below 0x20.
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

void TcpStream::limit_total(int total_ms) {
    limited_ = total_ms > 0;
    if (limited_) deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
}

int TcpStream::bounded(int timeout_ms) const {
    if (!limited_) return timeout_ms;
    // Rounded up: a wait cut to it never ends before the limit.
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count() + 1;
    if (left <= 0 || timeout_ms <= 0) return 0;
    // With 4.3 ms left the count is 4 + 1, so a 60000 ms wait becomes 5 ms while a 3 ms wait stays
    // 3.
    return left < timeout_ms ? static_cast<int>(left) : timeout_ms;
}

bool TcpStream::past_deadline() const { return limited_ && std::chrono::steady_clock::now() >= deadline_; }

bool TcpStream::open(const std::string& host, int port, int connect_timeout_ms, int io_timeout_ms) {
    close();
    io_timeout_ms_ = io_timeout_ms;
    // The look-up and every address's connect share the total limit's deadline.
    if (plausible_host(host) && (!limited_ || bounded(connect_timeout_ms) > 0))
        socket_ = platform::net::Socket::connect(
            host, port, connect_timeout_ms,
            limited_ ? deadline_ : std::chrono::steady_clock::time_point::max());
    failed_ = !socket_.is_open();
    return !failed_;
}

bool TcpStream::write(std::string_view bytes) {
    if (failed_) return false;
    out_.append(bytes);
    return true;
}

bool TcpStream::flush() {
    if (failed_) return false;
    const int send_ms = bounded(io_timeout_ms_);
    if ((limited_ && send_ms == 0) || !socket_.send_all(out_.data(), out_.size(), send_ms)) failed_ = true;
    out_.clear();
    return !failed_;
}

bool TcpStream::wait_readable(int timeout_ms) {
    if (failed_) return false;
    if (pos_ < end_ || eof_) return true;
    const platform::net::Wait result = wait_for_data(timeout_ms);
    if (cancelled()) failed_ = true;
    return result == platform::net::Wait::ready;
}

// The socket's wait, in slices while someone may cancel the exchange; the
// slices end at one deadline, so their rounding never shortens the wait.
platform::net::Wait TcpStream::wait_for_data(int timeout_ms) {
    // Past the total limit nothing more is read, even what is already there.
    if (past_deadline()) return platform::net::Wait::timeout;
    timeout_ms = bounded(timeout_ms);
    if (!cancel_) return socket_.wait_readable(timeout_ms);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (cancelled()) return platform::net::Wait::error;
        // Rounding up keeps a remainder of 0.4 ms from becoming a zero wait that spins; a 50 ms
        // wait runs as slices of about 20, 20 and 10.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int slice = static_cast<int>(std::clamp<long long>(left, 0, kCancelPollMs));
        const platform::net::Wait result = socket_.wait_readable(slice);
        if (result != platform::net::Wait::timeout || Clock::now() >= deadline) return result;
    }
}

long TcpStream::receive_into(char* buffer, std::size_t n) {
    if (failed_ || eof_) return 0;
    if (wait_for_data(io_timeout_ms_) != platform::net::Wait::ready) {
        failed_ = true;
        return 0;
    }
    long got = socket_.receive(buffer, n);
    if (got == 0) eof_ = true;
    if (got < 0) failed_ = true;
    return got > 0 ? got : 0;
}

bool TcpStream::fill() {
    pos_ = end_ = 0;
    end_ = static_cast<std::size_t>(receive_into(in_, sizeof in_));
    return end_ > 0;
}

bool TcpStream::read_line(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        // Input "a\nb" followed by a close gives "a", "b", then false; a failure midway returns
        // false although line holds the bytes so far.
        if (pos_ == end_ && !fill()) return any && !failed_;
        any = true;
        const char* start = in_ + pos_;
        const std::size_t avail = end_ - pos_;
        std::size_t i = 0;
        while (i < avail && start[i] != '\n' && start[i] != '\r') ++i;
        if (line.size() + i > kMaxLineBytes) {
            failed_ = true;
            return false;
        }
        line.append(start, i);
        pos_ += i;
        if (i == avail) continue;
        const char terminator = in_[pos_++];
        // CR LF is one terminator; the LF may still be on its way.
        if (terminator == '\r' && (pos_ < end_ || fill()) && in_[pos_] == '\n') ++pos_;
        // Reached even when fill() found nothing after a CR: the line is complete, and the next
        // call reports the end or the failure.
        return true;
    }
}

std::size_t TcpStream::read(void* buffer, std::size_t n) {
    auto out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // With 3000 bytes buffered, a request for 20000 copies those and receives the other 17000
    // directly, while one for 10000 leaves 7000, less than in_ holds, and goes through fill().
    while (done < n) {
        if (pos_ < end_) {
            std::size_t take = end_ - pos_ < n - done ? end_ - pos_ : n - done;
            std::memcpy(out + done, in_ + pos_, take);
            pos_ += take;
            done += take;
        } else if (n - done >= sizeof in_) {
            // Large reads go straight into the caller's buffer.
            long got = receive_into(out + done, n - done);
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        } else if (!fill()) {
            break;
        }
    }
    return done;
}

// The total limit and the cancel flag survive, so open() can call this after limit_total() and
// watch().
void TcpStream::close() {
    socket_.close();
    out_.clear();
    pos_ = end_ = 0;
    eof_ = false;
    failed_ = false;
}

}  // namespace grn::http
