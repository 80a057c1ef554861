// Transfers against curl on the same loopback server, side by side:
//   dl2file of a 64 MiB body against `curl -o` of the same reply;
//   1000 small GETs through the request queue (at most 32 open, each
//   collected with receive) against one curl process fetching the same 1000
//   URLs one after another.
// The server answers every connection with one fixed reply, made once, so
// neither side pays for preparing it.
#include <atomic>
#include <deque>
#include <fstream>
#include <thread>

#include "http/server_address.h"
#include "platform/net.h"
#include "side_by_side.h"
#include "transfers/downloads.h"
#include "transfers/request_queue.h"

namespace fs = std::filesystem;

namespace {

// 67,108,864 bytes. The throughput counter in Dl2fileVsCurl has its own literal 64.0, so the two
// must change together.
constexpr std::size_t kBigBytes = std::size_t{64} << 20;
constexpr int kSmallRequests = 1000;
constexpr std::size_t kOpenRequests = 32;

// Content-Length is counted from the body, so the two cannot disagree: the 30-byte rally body
// gives "Content-Length: 30".
std::string reply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// On 127.0.0.1, one connection after another: reads the request's head,
// sends the reply, closes.
class FixedReplyServer {
public:
    // Port 0 lets the system pick a free port. The thread starts last, once the listener is open,
    // so url() and make_current() have the real port as soon as the constructor returns. If
    // listening fails, the shell's "false" makes run_command end the process.
    explicit FixedReplyServer(std::string reply) : reply_(std::move(reply)) {
        platform::net::startup();
        if (!listener_.open_loopback(0)) bench::run_command("false");
        thread_ = std::thread([this] { run(); });
    }
    // The accept in run() gives up when no client comes, so the loop soon sees stop_; a client
    // being served is finished first. The join must come before the members go, since the thread
    // uses them.
    ~FixedReplyServer() {
        stop_ = true;
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/" + path;
    }
    // Needed before dl2file or send_get, which are given only a path here.
    void make_current() const { grn::http::set_server("127.0.0.1", listener_.port()); }

private:
    void run() {
        while (!stop_) {
            platform::net::Socket client = listener_.accept(20);
            if (!client.is_open()) continue;
            std::string head;
            char buffer[2048];
            // Searches the whole head after each read, so an end split over two reads is still
            // found. The second pattern also matches CR LF CR LF.
            while (head.find("\n\n") == std::string::npos && head.find("\n\r\n") == std::string::npos &&
                   client.wait_readable(5'000) == platform::net::Wait::ready) {
                const long n = client.receive(buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            client.send_all(reply_.data(), reply_.size(), 30'000);
            // Ends the sending side only, so the client sees the end of the reply while its
            // remaining bytes can still be read.
            client.shutdown_send();
            // Until the client has read everything and hung up.
            while (client.wait_readable(5'000) == platform::net::Wait::ready && client.receive(buffer, sizeof buffer) > 0) {
            }
        }
    }

    std::string reply_;
    platform::net::Listener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Dl2fileVsCurl(benchmark::State& state) {
    std::string body(kBigBytes, '\0');
    // A pattern that repeats every 251 bytes: 0, 131, 11, 142 and so on.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    const FixedReplyServer server(reply(body));
    server.make_current();
    const fs::path work = bench::work_folder("dl2file");
    const std::string ours = (work / "ours.bin").string(), theirs = (work / "curl.bin").string();
    bench::side_by_side(
        state,
        [&] {
            if (!grn::transfers::dl2file("big.zip", ours)) state.SkipWithError("dl2file failed");
        },
        [&] { bench::run_command("curl -s -o '" + theirs + "' " + server.url("big.zip")); });
    if (fs::file_size(ours) != kBigBytes || fs::file_size(theirs) != kBigBytes) state.SkipWithError("short file");
    // Must follow side_by_side, which sets ours_ms. At 32 ms a run this gives 2000 MiB/s.
    state.counters["ours_MiB_per_s"] = 64.0 / (state.counters["ours_ms"] / 1000);
}
BENCHMARK(Dl2fileVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

void QueuedGetsVsCurl(benchmark::State& state) {
    const FixedReplyServer server(reply("1\n{ id = 12, name = \"Rally\" }\n"));
    server.make_current();
    const fs::path urls = bench::work_folder("queued_gets") / "urls.txt";
    {
        // The inner block closes the file, so curl finds the list complete on disk.
        std::ofstream out(urls);
        for (int k = 1; k <= kSmallRequests; ++k)
            out << "url = \"" << server.url("rally.php?k=" + std::to_string(k)) << "\"\noutput = \"/dev/null\"\n";
    }
    // One queue serves all iterations, so making it is not timed.
    grn::transfers::RequestQueue queue;
    bench::side_by_side(
        state,
        [&] {
            std::deque<int> open;
            int issued = 0;
            // Fills the window first, then polls only the oldest request: later ones that finish
            // early keep their place until it is collected. The loop ends when all are issued and
            // none is open.
            while (issued < kSmallRequests || !open.empty()) {
                if (issued < kSmallRequests && open.size() < kOpenRequests) {
                    // Counts up before use, so k runs from 1 to 1000 as in curl's list.
                    open.push_back(queue.send_get("rally.php?k=" + std::to_string(++issued)));
                } else if (queue.get_status(open.front()) <= grn::transfers::kDone) {
                    if (queue.receive(open.front()).empty()) state.SkipWithError("empty reply");
                    open.pop_front();
                } else {
                    std::this_thread::yield();
                }
            }
        },
        [&] { bench::run_command("curl -s -K '" + urls.string() + "'"); });
    // Milliseconds per run to microseconds per request: 80 ms for 1000 requests gives 80.
    state.counters["ours_us_per_request"] = state.counters["ours_ms"] * 1000 / kSmallRequests;
    state.counters["reference_us_per_request"] = state.counters["reference_ms"] * 1000 / kSmallRequests;
}
BENCHMARK(QueuedGetsVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace
