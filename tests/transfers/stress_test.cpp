// The request queue under load: a thousand requests issued while the worker
// performs them, interleaved with receive, each reply naming the request it
// belongs to. Run under ThreadSanitizer (native-tsan) for races and under
// AddressSanitizer's leak check (native) for leaks.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "echo_server.h"
#include "transfer_testing.h"
#include "transfers/request_queue.h"

using namespace grn::transfers;
using namespace transfertest;

namespace {

class StressTest : public ::testing::Test {
protected:
    StressTest() { grn::http::set_server("127.0.0.1", server.port()); }
    ~StressTest() override { grn::http::reset_server(); }

    EchoServer server;
    RequestQueue queue{quick_options()};
};

std::string path_of(int k) { return "s/" + std::to_string(k); }

// Callers keep fewer than 64 requests open: then every body is its own.
TEST_F(StressTest, AThousandRequestsWithinTheRingEachGetTheirOwnBody) {
    ASSERT_TRUE(server.ok());
    constexpr int kRequests = 1000;
    constexpr std::size_t kOpen = 48;
    std::deque<int> open;
    int received = 0;
    auto take_oldest = [&] {
        const int id = open.front();
        open.pop_front();
        EXPECT_EQ(queue.get_status(id), kDone) << id;
        EXPECT_EQ(queue.receive(id), "/" + path_of(id)) << id;
        ++received;
    };
    for (int k = 1; k <= kRequests; ++k) {
        ASSERT_EQ(queue.send_get(path_of(k)), k);
        open.push_back(k);
        while (!open.empty() && queue.get_status(open.front()) <= kDone) take_oldest();
        if (open.size() >= kOpen) {
            ASSERT_TRUE(eventually([&] { return queue.get_status(open.front()) <= kDone; }));
            take_oldest();
        }
    }
    while (!open.empty()) {
        ASSERT_TRUE(eventually([&] { return queue.get_status(open.front()) <= kDone; }));
        take_oldest();
    }
    EXPECT_EQ(received, kRequests);
    EXPECT_EQ(server.served(), kRequests);
}

// Issued faster than the ring allows, slots are taken over while their
// requests wait or run: a body, when there is one, belongs to the request
// that owns the slot at that moment, never to one before it.
TEST_F(StressTest, OverrunningTheRingNeverHandsOutABodyOfAnEarlierRequest) {
    ASSERT_TRUE(server.ok());
    constexpr int kRequests = 400;
    auto check = [&](int id) {
        const std::string body = queue.receive(id);
        if (body.empty()) return;
        const int owner = std::stoi(body.substr(3));  // "/s/<k>"
        EXPECT_EQ(owner % RequestQueue::kSlots, id % RequestQueue::kSlots) << id;
        EXPECT_GE(owner, id) << id;
    };
    for (int k = 1; k <= kRequests; ++k) {
        queue.send_get(path_of(k));
        if (k % 3 == 0 && k > 37) check(k - 37);
        if (k % 5 == 0 && k > 90) check(k - 90);
    }
    ASSERT_TRUE(eventually([&] { return queue.get_status(kRequests) <= kDone; }, 60'000));
    for (int id = kRequests - RequestQueue::kSlots + 1; id <= kRequests; ++id) {
        EXPECT_LE(queue.get_status(id), kConsumed);
        check(id);
    }
}

}  // namespace
