#include "http/exchange.h"

#include <algorithm>
#include <new>
#include <optional>

#include "http/server_address.h"
#include "http/tcp_stream.h"

namespace grn::http {

namespace {

// A header longer than this in total fails the exchange, like an overlong line.
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;
constexpr std::size_t kProgressPiece = 256;
// What fetch_sized_into hands on at a time, and fetch_sized's step without
// progress.
constexpr std::size_t kSinkPiece = std::size_t{64} << 10;
constexpr std::string_view kContentLength = "Content-Length: ";

// A request's parts go out as C text: up to a zero byte if they hold one.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

// Connects to a copy of the server address and sends the request. The one
// place where a request is written, for every mode and both protocol versions.
bool start(TcpStream& stream, const Request& request, const Options& options) {
    if (options.cancel && options.cancel->load()) return false;
    stream.watch(options.cancel);
    stream.limit_total(options.total_ms);
    const ServerAddress address = server_address();
    if (!stream.open(address.host, address.port, options.timeouts.connect_ms, options.timeouts.read_ms))
        return false;
    stream.write(request.is_post ? "POST /" : "GET /");
    stream.write(c_text(request.path));
    stream.write(" ");
    stream.write(c_text(options.version));
    stream.write("\nHost: ");
    stream.write(c_text(address.host));
    stream.write("\n\n");
    if (request.is_post) {
        stream.write(c_text(request.body));
        stream.write("\n");
    }
    return stream.flush();
}

// The decimal number at the start of `text` after white space; reading stops
// at the first non-digit, no digit is 0. Saturates just above the body cap.
// The range is checked before each step: afterwards would be too late where
// size_t has 32 bits ("4294967396" would wrap to 100).
std::size_t parse_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    std::size_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::size_t>(text[i] - '0');
        if (value > (kMaxBodyBytes - digit) / 10) return kMaxBodyBytes + 1;
        value = value * 10 + digit;
    }
    return value;
}

struct Header {
    bool ok = true;  // false: the stream failed or the header was too long
    std::size_t content_length = 0;
};

// Reads header lines up to the empty line or the end of the stream.
Header scan_header(TcpStream& stream) {
    Header header;
    std::size_t total = 0;
    std::string line;
    while (stream.read_line(line) && !line.empty()) {
        total += line.size() + 1;
        if (total > kMaxHeaderBytes) {
            header.ok = false;
            return header;
        }
        if (line.size() > kContentLength.size() &&
            line.compare(0, kContentLength.size(), kContentLength) == 0)
            header.content_length = parse_length(std::string_view(line).substr(kContentLength.size()));
    }
    header.ok = !stream.failed();
    return header;
}

// The sized mode up to its body: connects, sends, accepts the status line and
// reads the header. The body's length, or nothing when the exchange failed
// (a Content-Length over the cap included).
std::optional<std::size_t> begin_sized(TcpStream& stream, const Request& request, const Options& options) {
    if (!start(stream, request, options)) return std::nullopt;
    std::string status;
    stream.read_line(status);
    if (!status_accepted(status)) return std::nullopt;
    const Header header = scan_header(stream);
    if (!header.ok || header.content_length > std::min(options.max_body_bytes, kMaxBodyBytes)) return std::nullopt;
    return header.content_length;
}

// The body up to the end of the stream, in blocks: a block that is not filled
// means the end. False on a stream failure or a body past the cap.
bool read_blocks(TcpStream& stream, BodyChain& chain) {
    std::size_t total = 0;
    while (!stream.failed() && !stream.at_end()) {
        if (total >= kMaxBodyBytes) return false;
        BodyBlock& block = chain.append();
        block.used = stream.read(block.data, kBlockBytes);
        total += block.used;
        if (block.used < kBlockBytes) break;
    }
    return !stream.failed();
}

}  // namespace

std::size_t BodyChain::size() const {
    std::size_t n = 0;
    for (const auto& block : blocks_) n += block->used;
    return n;
}

std::string BodyChain::join() const {
    std::string all;
    all.reserve(size());
    for (const auto& block : blocks_) all.append(block->data, block->used);
    return all;
}

BodyBlock& BodyChain::append() {
    blocks_.push_back(std::make_unique<BodyBlock>());
    return *blocks_.back();
}

bool status_accepted(std::string_view line) { return line == "HTTP/1.1 200 OK" || line == "HTTP/1.0 200 OK"; }

BlockReply fetch_queued(const Request& request, const Options& options) {
    BlockReply reply;
    try {
        TcpStream stream;
        if (!start(stream, request, options)) return reply;
        if (!stream.wait_readable(options.timeouts.first_byte_ms)) return reply;
        std::string status;
        stream.read_line(status);
        const bool accepted = status_accepted(status);
        const bool header_ok = scan_header(stream).ok;
        const bool body_ok = header_ok && read_blocks(stream, reply.body);
        reply.ok = accepted && body_ok;
    } catch (const std::bad_alloc&) {
        reply.ok = false;  // the blocks read so far stay, as after a read failure
    }
    return reply;
}

BlockReply fetch_whole(const Request& request, const Options& options) {
    BlockReply reply;
    try {
        TcpStream stream;
        if (!start(stream, request, options)) return reply;
        std::string status;
        stream.read_line(status);
        if (!status_accepted(status)) return reply;
        reply.ok = scan_header(stream).ok && read_blocks(stream, reply.body);
    } catch (const std::bad_alloc&) {
        reply.ok = false;
    }
    return reply;
}

SizedReply fetch_sized(const Request& request, const Options& options, const Progress& progress) {
    SizedReply reply;
    try {
        TcpStream stream;
        const std::optional<std::size_t> length = begin_sized(stream, request, options);
        if (!length) return reply;
        const std::size_t n = *length;
        if (n == 0) {
            reply.ok = true;
            return reply;
        }
        // The body grows with the bytes that arrive, not with what the header
        // claims: a claim alone must not take memory (up to the cap, which
        // a 32-bit process may not even have in one block).
        std::string body;
        body.reserve(std::min(n, kSinkPiece));
        const std::size_t piece_size = progress ? kProgressPiece : kSinkPiece;
        if (progress) progress(0, n);
        while (body.size() < n) {
            const std::size_t piece = std::min(piece_size, n - body.size());
            const std::size_t old = body.size();
            body.resize(old + piece);
            const std::size_t got = stream.read(body.data() + old, piece);
            body.resize(old + got);
            if (progress) progress(body.size(), n);
            if (got < piece) break;
        }
        if (body.size() < n) return reply;
        reply.ok = true;
        reply.body = std::move(body);
    } catch (const std::bad_alloc&) {
        reply = SizedReply{};
    }
    return reply;
}

bool fetch_sized_into(const Request& request, const BodySink& sink, const Options& options) {
    try {
        TcpStream stream;
        const std::optional<std::size_t> length = begin_sized(stream, request, options);
        if (!length) return false;
        std::string piece(std::min(kSinkPiece, *length), '\0');
        for (std::size_t left = *length; left > 0;) {
            const std::size_t want = std::min(piece.size(), left);
            const std::size_t got = stream.read(piece.data(), want);
            if (got < want || !sink(std::string_view(piece.data(), got))) return false;
            left -= got;
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool fetch_lines(const Request& request, const LineSink& line, const Options& options) {
    try {
        TcpStream stream;
        if (!start(stream, request, options)) return false;
        std::string text;
        while (stream.read_line(text))
            if (line) line(text);
        return !stream.failed();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace grn::http
