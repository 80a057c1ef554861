// Side by side with curl, on one loopback server in one run:
//   1. dl2file of a 64 MiB body against `curl -o` of the same reply;
//   2. 1000 small GETs through the request queue (at most 32 open, each
//      collected with receive) against one curl process fetching the same
//      1000 URLs one after the other.
// Each measurement is repeated, the two tools taking turns; the medians and
// their ratio are printed. Usage: bench_transfers [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/server_address.h"
#include "scripted_server.h"
#include "transfers/downloads.h"
#include "transfers/request_queue.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBigBytes = std::size_t{64} << 20;
constexpr int kSmallRequests = 1000;
constexpr std::size_t kOpenRequests = 32;

std::string reply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

template <typename F>
double seconds(F f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!run("curl --version > /dev/null")) {
        std::fprintf(stderr, "bench_transfers: curl is needed\n");
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / "grn-bench-transfers";
    fs::create_directories(folder);
    fs::current_path(folder);

    scripted::Server server;
    if (!server.ok()) return 1;
    grn::http::set_server("127.0.0.1", server.port());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";

    std::string big(kBigBytes, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    const std::string big_reply = reply(big);
    const std::string small_reply = reply("1\n{ id = 12, name = \"Rally\" }\n");

    std::ofstream(folder / "urls.txt") << [&] {
        std::string config;
        for (int k = 1; k <= kSmallRequests; ++k)
            config += "url = \"" + base + "r/" + std::to_string(k) + "\"\noutput = \"/dev/null\"\n";
        return config;
    }();

    std::vector<double> ours_big, curl_big, ours_small, curl_small;
    grn::transfers::RequestQueue queue;
    for (int rep = 0; rep < repetitions; ++rep) {
        server.push(scripted::Reply(big_reply));
        ours_big.push_back(seconds([&] {
            if (!grn::transfers::dl2file("big", "ours.bin", {})) std::fprintf(stderr, "dl2file failed\n");
        }));
        server.push(scripted::Reply(big_reply));
        curl_big.push_back(seconds([&] { run("curl -s -o curl.bin " + base + "big"); }));
        if (fs::file_size("ours.bin") != kBigBytes || fs::file_size("curl.bin") != kBigBytes) {
            std::fprintf(stderr, "bench_transfers: a download came out short\n");
            return 1;
        }

        for (int k = 0; k < kSmallRequests; ++k) server.push(scripted::Reply(small_reply));
        ours_small.push_back(seconds([&] {
            std::deque<int> open;
            int issued = 0;
            while (issued < kSmallRequests || !open.empty()) {
                if (issued < kSmallRequests && open.size() < kOpenRequests) {
                    open.push_back(queue.send_get("r/" + std::to_string(++issued)));
                    continue;
                }
                if (queue.get_status(open.front()) <= grn::transfers::kDone) {
                    if (queue.receive(open.front()).empty()) std::fprintf(stderr, "empty reply\n");
                    open.pop_front();
                } else {
                    std::this_thread::yield();
                }
            }
        }));
        for (int k = 0; k < kSmallRequests; ++k) server.push(scripted::Reply(small_reply));
        curl_small.push_back(seconds([&] { run("curl -s -K urls.txt"); }));
    }

    const double ob = median(ours_big), cb = median(curl_big), os = median(ours_small), cs = median(curl_small);
    const double mib = static_cast<double>(kBigBytes) / (1 << 20);
    std::printf("repetitions: %d (medians)\n", repetitions);
    std::printf("dl2file 64 MiB:   %8.1f ms  %7.1f MiB/s\n", ob * 1e3, mib / ob);
    std::printf("curl -o 64 MiB:   %8.1f ms  %7.1f MiB/s\n", cb * 1e3, mib / cb);
    std::printf("throughput ratio dl2file / curl: %.2f (goal >= 0.8)\n", cb / ob);
    std::printf("1000 queued GETs: %8.1f ms  %7.3f ms per request\n", os * 1e3, os * 1e3 / kSmallRequests);
    std::printf("curl, 1000 GETs:  %8.1f ms  %7.3f ms per request\n", cs * 1e3, cs * 1e3 / kSmallRequests);
    std::printf("per-request ratio queue / curl: %.2f\n", os / cs);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return 0;
}
