// Replies of any bytes to the exchange, in every reading mode, over a real
// loopback connection. A server thread sends the reply in pieces whose sizes
// come from the input, with a pause between them, so the client's reads end
// anywhere: inside a status line, between CR and LF, inside the body.
//
// Each result is compared with a reader of the whole reply at once (below):
// the stream's splits must change nothing. A reply the server leaves open
// (not closed after its last byte) ends by the read time-out; then only what
// must hold whatever the timing is checked.
//
// Input: byte 0 the mode (low nibble, modulo 6) and "leave open" (bits 4-6 all
// set); byte 1 the number of piece sizes (modulo 16); that many bytes, each a
// piece of 1 + value bytes; the rest is the reply.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "http/server_address.h"
#include "platform/net.h"

using namespace grn::http;

namespace {

constexpr int kFirstByteMs = 200;
constexpr int kReadMs = 250;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "exchange fuzz: %s\n", what);
    std::abort();
}

void expect(bool condition, const char* what) {
    if (!condition) fail(what);
}

// One connection's worth of work for the server thread.
struct Job {
    std::string reply;
    std::vector<std::size_t> pieces;
    bool leave_open = false;
};

class Server {
public:
    Server() {
        if (!platform::net::startup() || !listener_.open_loopback()) fail("no loopback listener");
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return listener_.port(); }

    void post(Job job) {
        std::lock_guard<std::mutex> guard(lock_);
        job_ = std::move(job);
        pending_ = true;
        done_ = false;
        changed_.notify_all();
    }

    // Until the server has finished the connection: the next input gets a fresh one.
    void wait_done() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return done_; });
    }

private:
    void serve() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [this] { return pending_; });
                job = std::move(job_);
                pending_ = false;
            }
            run(job);
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
            changed_.notify_all();
        }
    }

    void run(const Job& job) {
        platform::net::Socket peer = listener_.accept(5'000);
        if (!peer.is_open()) return;  // the client never came (it failed before connecting)
        peer.set_no_delay();
        std::size_t at = 0;
        for (std::size_t i = 0; at < job.reply.size(); ++i) {
            const std::size_t n = i < job.pieces.size() ? job.pieces[i] : job.reply.size() - at;
            const std::size_t take = std::min(n, job.reply.size() - at);
            // A client that gave up early has closed: sending then fails, which is fine.
            if (!peer.send_all(job.reply.data() + at, take, 2'000)) break;
            at += take;
            if (at < job.reply.size()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!job.leave_open) peer.shutdown_send();
        // Read the request and everything after it until the client closes:
        // closing with unread bytes would reset the connection and could
        // drop reply bytes the client has not read yet.
        char sink[4096];
        while (peer.wait_readable(5'000) == platform::net::Wait::ready && peer.receive(sink, sizeof sink) > 0) {
        }
    }

    platform::net::Listener listener_;
    std::mutex lock_;
    std::condition_variable changed_;
    Job job_;
    bool pending_ = false;
    bool done_ = true;
};

// The reply read whole, by the rules in exchange.h and tcp_stream.h.
struct Model {
    std::vector<std::string> lines;  // every line, as fetch_lines hands them on
    bool accepted = false;
    std::string body;                // after the header's empty line (or nothing)
    std::size_t content_length = 0;  // saturated just above kMaxBodyBytes
};

Model read_whole(std::string_view reply) {
    Model m;
    std::size_t pos = 0;
    std::vector<std::size_t> ends;  // where each line's successor begins
    while (pos < reply.size()) {
        std::size_t i = pos;
        while (i < reply.size() && reply[i] != '\n' && reply[i] != '\r') ++i;
        m.lines.emplace_back(reply.substr(pos, i - pos));
        if (i < reply.size()) {
            ++i;
            if (reply[i - 1] == '\r' && i < reply.size() && reply[i] == '\n') ++i;
        }
        pos = i;
        ends.push_back(pos);
    }
    m.accepted = !m.lines.empty() && (m.lines[0] == "HTTP/1.1 200 OK" || m.lines[0] == "HTTP/1.0 200 OK");
    std::size_t body_start = reply.size();
    const std::string_view key = "Content-Length: ";
    for (std::size_t l = 1; l < m.lines.size(); ++l) {
        const std::string& line = m.lines[l];
        if (line.empty()) {
            body_start = ends[l];
            break;
        }
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0) {
            std::size_t i = key.size();
            while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
            std::uint64_t value = 0;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
                value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
                if (value > kMaxBodyBytes) {
                    value = std::uint64_t{kMaxBodyBytes} + 1;
                    break;
                }
            }
            m.content_length = static_cast<std::size_t>(value);
        }
    }
    m.body = std::string(reply.substr(body_start));
    return m;
}

bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

void check_blocks(const BlockReply& r, const Model& m, bool strict, bool accept_needed) {
    const auto& blocks = r.body.blocks();
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) expect(blocks[i]->used == kBlockBytes, "a block before the last is not full");
    for (const auto& b : blocks) expect(b->used <= kBlockBytes, "a block holds more than its size");
    const std::string body = r.body.join();
    expect(body.size() <= kMaxBodyBytes, "a body over the cap");
    if (accept_needed && !m.accepted) {
        expect(!r.ok && blocks.empty(), "a refused status line kept a body");
        return;
    }
    expect(is_prefix(body, m.body), "the body is not what followed the header");
    if (strict) {
        expect(body == m.body, "the body is not all that followed the header");
        expect(r.ok == m.accepted, "success does not follow the status line");
    }
}

void check_sized(bool ok, const std::string& body, const Model& m, bool strict, bool closed) {
    const bool whole_body = m.accepted && m.content_length <= kMaxBodyBytes && m.content_length <= m.body.size();
    if (ok) {
        expect(whole_body, "success without a whole body");
        expect(body.size() == m.content_length, "a sized body is not Content-Length bytes");
        expect(body == m.body.substr(0, m.content_length), "a sized body is not what followed the header");
    } else {
        expect(body.empty(), "a failed sized reply kept a body");
        // An open connection still ends a sized body once its bytes are in,
        // unless the reply ended inside the status line or the header.
        if (strict && closed) expect(!whole_body, "a whole body failed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: its thread waits on its condition variable until the
    // process ends, and destroying one that a thread waits on blocks exit.
    static Server& server = *new Server;
    static const bool pointed = [] {
        set_server("127.0.0.1", server.port());
        return true;
    }();
    (void)pointed;
    if (size < 2) return 0;

    const int mode = (data[0] & 0x0F) % 6;
    const bool leave_open = (data[0] & 0x70) == 0x70;
    const std::size_t count = std::min<std::size_t>(data[1] % 16, size - 2);
    Job job;
    for (std::size_t i = 0; i < count; ++i) job.pieces.push_back(std::size_t{data[2 + i]} + 1);
    job.reply.assign(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);
    job.leave_open = leave_open;
    const Model m = read_whole(job.reply);
    server.post(job);

    Options options;
    options.timeouts = Timeouts{2'000, kFirstByteMs, kReadMs};
    const Request get{false, "fuzz", ""};
    const auto started = std::chrono::steady_clock::now();

    BlockReply blocks;
    SizedReply sized;
    std::string into;
    bool into_ok = false;
    std::vector<std::string> lines;
    bool lines_ok = false;
    switch (mode) {
        case 0: blocks = fetch_queued(get, options); break;
        case 1: blocks = fetch_whole(get, options); break;
        case 2: sized = fetch_sized(get, options); break;
        case 3: {
            std::size_t last = 0, total = 0;
            bool first = true;
            sized = fetch_sized(get, options, [&](std::size_t received, std::size_t all) {
                if (first) {
                    expect(received == 0, "the first progress call is not at 0");
                    total = all;
                    first = false;
                }
                expect(all == total, "the total changed");
                expect(received >= last && received <= all, "progress went back or past the total");
                expect(received == 0 || received - last <= 256, "a progress step over 256 bytes");
                last = received;
            });
            if (sized.ok && !sized.body.empty()) expect(!first && last == sized.body.size(), "progress did not reach the end");
            break;
        }
        case 4:
            into_ok = fetch_sized_into(
                get,
                [&](std::string_view piece) {
                    expect(!piece.empty(), "an empty piece");
                    into.append(piece);
                    return true;
                },
                options);
            break;
        case 5:
            lines_ok = fetch_lines(Request{true, "fuzz", "b"}, [&](std::string_view line) { lines.emplace_back(line); },
                                   options);
            break;
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    server.wait_done();

    // A closed reply that took as long as a time-out may have met one on a
    // busy machine: only the timing-free rules hold then.
    const bool strict = !leave_open && elapsed < std::chrono::milliseconds(kFirstByteMs);
    switch (mode) {
        case 0: check_blocks(blocks, m, strict, false); break;
        case 1: check_blocks(blocks, m, strict, true); break;
        case 2:
        case 3: check_sized(sized.ok, sized.body, m, strict, !leave_open); break;
        case 4: check_sized(into_ok, into_ok ? into : std::string(), m, strict, !leave_open);
            expect(is_prefix(into, m.body), "sized pieces are not what followed the header");
            break;
        case 5:
            expect(lines.size() <= m.lines.size(), "more lines than the reply holds");
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // The last line read may be cut off by a time-out.
                if (i + 1 < lines.size()) expect(lines[i] == m.lines[i], "a line differs");
                else expect(is_prefix(lines[i], m.lines[i]), "the last line differs");
            }
            if (strict) {
                expect(lines_ok, "a closed reply failed");
                expect(lines == m.lines, "the lines differ");
            }
            if (leave_open) expect(!lines_ok, "an open reply succeeded");
            break;
    }
    return 0;
}
