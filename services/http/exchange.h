#pragma once
// The one HTTP exchange of both plug-ins: a request to the server address
// (server_address.h) over a fresh TCP connection, its reply read in one of four
// modes, the connection closed. Every mode runs on the calling thread, never
// throws and never waits longer than its time-outs (the system's name look-up
// keeps its own); every failure (name look-up, connect, write, read, time-out,
// a reply too large, memory) becomes the mode's failure result.
//
// The request is written exactly as the service expects it, lines ending in a
// single LF and no header but Host (the host name, without the port):
//     GET /<path> <version>\nHost: <host>\n\n
//     POST /<path> <version>\nHost: <host>\n\n<body>\n
// Path, host and body go out as C text, up to a zero byte if they hold one.
//
// The status line is accepted only when it is exactly "HTTP/1.1 200 OK" or
// "HTTP/1.0 200 OK". Reply lines end at LF, CR or CR LF.
//
// The modes, as their callers need them:
//   fetch_queued  waits first_byte_ms for the reply to begin (none: failure, nothing read); a status
//                 line not accepted fails the exchange, yet header and body are read and the body
//                 kept; header skipped; body in blocks up to the end of the stream.
//   fetch_whole   a status line not accepted fails at once, nothing kept; header skipped; body in
//                 blocks up to the end of the stream.
//   fetch_sized   a status line not accepted fails at once; the body is exactly Content-Length bytes
//                 (fetch_sized_into hands it on in pieces instead of keeping it).
//   fetch_lines   nothing checked: every line of the reply as it is read, until the server closes.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace grn::http {

// The request line's protocol: the plug-in writes HTTP/1.0, the update loader HTTP/1.1.
inline constexpr std::string_view kHttp10 = "HTTP/1.0";
inline constexpr std::string_view kHttp11 = "HTTP/1.1";

// No reply body larger than this is kept: a larger Content-Length, or a body
// read to the end of the stream that grows past it, fails the exchange.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{512} << 20;

// Connect and read time-outs, in milliseconds. first_byte_ms is the queued
// mode's wait for the reply to begin; read_ms bounds every other wait for data
// (and for room to send the request). read_ms stays above first_byte_ms, so no
// mode gives a slow server less time than the queued mode's rule does.
struct Timeouts {
    int connect_ms = 30'000;
    int first_byte_ms = 20'000;
    int read_ms = 60'000;
};

struct Request {
    bool is_post = false;
    std::string path;  // without its leading "/"; sent as it is
    std::string body;  // POST only
};

struct Options {
    std::string_view version = kHttp10;
    Timeouts timeouts{};
    // Another thread sets it to end the exchange early, as a failure of its
    // mode (the transfers' threads when the library unloads). Every wait for
    // the server looks at it at least every TcpStream::kCancelPollMs; the name
    // look-up and the connect are not interrupted.
    const std::atomic<bool>* cancel = nullptr;
    // When above 0, the whole exchange (name look-up, every connect attempt,
    // request, reply) ends as a failure of its mode once this many
    // milliseconds have passed since it began, however the server spaces its
    // bytes: each wait, each address's connect included, is cut to what is
    // left. The look-up itself is not interrupted, but once it returns past
    // the limit no address is tried.
    int total_ms = 0;
    // No body larger than this is kept (at most kMaxBodyBytes); the update
    // loader's own downloads set far less.
    std::size_t max_body_bytes = kMaxBodyBytes;
};

// A reply body as it arrived: blocks of up to 2048 bytes in order. A last
// block may hold nothing.
inline constexpr std::size_t kBlockBytes = 2048;

struct BodyBlock {
    std::size_t used = 0;
    char data[kBlockBytes];
};

class BodyChain {
public:
    const std::vector<std::unique_ptr<BodyBlock>>& blocks() const { return blocks_; }
    std::size_t size() const;  // bytes in all blocks
    std::string join() const;  // all bytes in order, zero bytes included
    BodyBlock& append();       // a fresh empty block at the end; may throw std::bad_alloc
    void clear() { blocks_.clear(); }

private:
    std::vector<std::unique_ptr<BodyBlock>> blocks_;
};

struct BlockReply {
    bool ok = false;
    BodyChain body;
};

struct SizedReply {
    bool ok = false;
    std::string body;  // empty on failure
};

// The queued mode (the request queue). Fails without reading when no reply
// byte comes within first_byte_ms. A status line that is not accepted fails
// the exchange, but its header and body are read all the same and the body is
// kept; a failure while the body is read keeps the blocks read so far.
BlockReply fetch_queued(const Request& request, const Options& options = {});

// The whole-body mode (download2). A status line that is not accepted fails at
// once with an empty body; a failure while the body is read keeps the blocks
// read so far (ok false).
BlockReply fetch_whole(const Request& request, const Options& options = {});

// The sized-body mode (the version file, downloads to files and in the
// background, the update loader). The body is exactly Content-Length bytes
// ("Content-Length: " with that spelling, the last such header counts); no or
// a zero Content-Length is an empty body and success. Fewer bytes than
// announced, or more than the options' max_body_bytes (at most kMaxBodyBytes)
// announced, is a failure.
//
// The body's memory grows with the bytes that arrive, never ahead of them on
// the header's word. Without `progress` nothing is called; with it the body is
// read in pieces of 256 bytes, calling progress(received, total) once when the
// length is known (received 0) and after each piece, on the exchange's thread
// (it must not throw).
using Progress = std::function<void(std::size_t received, std::size_t total)>;
SizedReply fetch_sized(const Request& request, const Options& options = {}, const Progress& progress = {});

// The sized-body mode with the body handed on as it arrives instead of kept
// whole (dl2file writes it to a file): `sink` gets consecutive, non-empty
// pieces of the body on the exchange's thread and returns false to end the
// exchange as a failure (it must not throw). True when exactly Content-Length
// bytes arrived and the sink took them all; no or a zero Content-Length is
// success without a call of `sink`.
using BodySink = std::function<bool(std::string_view piece)>;
bool fetch_sized_into(const Request& request, const BodySink& sink, const Options& options = {});

// The raw-lines mode (the POST line channel): every reply line, from the
// status line on, the header's lines and its empty line included, goes to
// `line` as soon as it is read, until the server closes. True when the server
// closed the connection; false when the exchange failed (nothing connected,
// a write or read error, a time-out). `line` runs on the exchange's thread and
// must not throw.
using LineSink = std::function<void(std::string_view line)>;
bool fetch_lines(const Request& request, const LineSink& line, const Options& options = {});

// Whether a reply's first line lets its body count.
bool status_accepted(std::string_view status_line);

}  // namespace grn::http
