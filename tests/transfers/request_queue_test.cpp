// The request queue against a scripted server: ids and statuses, the order
// and one-at-a-time performance of requests, what receive hands out, the
// ring's slot reuse, and failures that show only as NET_ERROR.
#include "transfers/request_queue.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "transfer_testing.h"

using namespace grn::transfers;
using namespace transfertest;

namespace {

// Base classes are built before members and destroyed after them, so the ServedTest part is ready
// before the queue exists and outlives it.
class RequestQueueTest : public ::testing::Test, public ServedTest {
protected:
    // Relies on the order of the status values: kDone and kFailed satisfy the comparison, while
    // queued, running and consumed must lie above kDone. So wait with this before calling receive;
    // a slot already consumed after its request ended would never satisfy it.
    bool finished(int id) { return eventually([&] { return queue.get_status(id) <= kDone; }); }

    RequestQueue queue{quick_options()};
};

TEST_F(RequestQueueTest, IdsCountFromOneAndAnIssuedRequestIsQueuedUntilItsTurn) {
    // The first reply keeps the worker busy, so the second request waits.
    server.push(scripted::Reply().pause(300).send(ok_reply("first")));
    server.push(scripted::Reply(ok_reply("second")));
    EXPECT_EQ(queue.send_get("a"), 1);
    EXPECT_EQ(queue.send_get("b"), 2);
    EXPECT_EQ(queue.get_status(2), kQueued);
    // Requests are performed in id order, so once 2 is over, 1 is over too and both bodies can be
    // read.
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(queue.receive(1), "first");
    EXPECT_EQ(queue.receive(2), "second");
}

TEST_F(RequestQueueTest, TenRequestsArePerformedInIdOrderOneConnectionAtATime) {
    server.push(scripted::Reply().pause(300).send(ok_reply("reply 1")));
    for (int k = 2; k <= 10; ++k) server.push(scripted::Reply(ok_reply("reply " + std::to_string(k))));
    for (int k = 1; k <= 10; ++k) ASSERT_EQ(queue.send_get("r/" + std::to_string(k)), k);
    // While the first exchange is held, no later one has begun.
    ASSERT_TRUE(eventually([&] { return queue.get_status(1) == kRunning; }));
    // The 300 pause on the first reply is what gives this loop time to look at all nine waiting
    // requests.
    for (int k = 2; k <= 10; ++k) EXPECT_EQ(queue.get_status(k), kQueued) << k;

    ASSERT_TRUE(finished(10));
    std::vector<std::string> expected;
    for (int k = 1; k <= 10; ++k) expected.push_back("GET /r/" + std::to_string(k) + " HTTP/1.0");
    // The request lines are compared in the order the server got them, which shows the order of
    // performance; the statuses alone could not.
    EXPECT_EQ(request_lines(10), expected);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(queue.receive(k), "reply " + std::to_string(k));
}

TEST_F(RequestQueueTest, InFlightCountsQueuedAndRunningRequestsUntilTheyAreOver) {
    EXPECT_EQ(queue.in_flight(), 0);
    server.push(scripted::Reply().pause(300).send(ok_reply("first")));
    server.push(scripted::Reply().send("HTTP/1.0 500 Oops\r\n\r\n"));
    queue.send_get("a");
    queue.send_get("b");
    ASSERT_TRUE(eventually([&] { return queue.get_status(1) == kRunning; }));
    // Request 1 is running and request 2 queued, and both count. The 500 reply later fails request
    // 2, which takes it out of the count just as success does for request 1.
    EXPECT_EQ(queue.in_flight(), 2);
    ASSERT_TRUE(finished(2));
    // Over, whether done or failed, read or not.
    EXPECT_EQ(queue.in_flight(), 0);
    queue.receive(1);
    EXPECT_EQ(queue.in_flight(), 0);
}

// The name also becomes the suffix of the generated test's name, so it must be unique and hold
// only letters, digits and underscores.
struct ReplyCase {
    const char* name;
    std::string reply;
    int status;
    std::string body;  // what receive hands out
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReplyCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class QueueReplies : public RequestQueueTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(QueueReplies, StatusAndBodyAsTheReplyDeserves) {
    const ReplyCase& c = GetParam();
    server.push(scripted::Reply(c.reply));
    const int id = queue.send_get("x");
    ASSERT_TRUE(finished(id));
    // The status has to be read first, because receive turns it into kConsumed.
    EXPECT_EQ(queue.get_status(id), c.status);
    EXPECT_EQ(queue.receive(id), c.body);
}

// The status line decides between done and failed, not the completeness of the header: a 200 cut
// off before the blank line still ends as kDone with an empty body, while a connection closed
// without a byte is kFailed.
INSTANTIATE_TEST_SUITE_P(
    Transfers, QueueReplies,
    ::testing::Values(
        ReplyCase{"Accepted", ok_reply("one\ntwo\n"), kDone, "one\ntwo\n"},
        ReplyCase{"ZeroBytesKept", ok_reply(binary_body(5000)), kDone, binary_body(5000)},
        ReplyCase{"EmptyBody", ok_reply(""), kDone, ""},
        // A refused status line fails the request, yet its body is kept.
        ReplyCase{"NotFoundKeepsItsBody", "HTTP/1.0 404 Not Found\r\n\r\nno such page", kFailed, "no such page"},
        ReplyCase{"ClosedWithoutAByte", "", kFailed, ""},
        ReplyCase{"ClosedInTheHeader", "HTTP/1.0 200 OK\r\nServer: x", kDone, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestQueueTest, ReceiveConsumesTheSlotAndASecondReceiveIsEmpty) {
    server.push(scripted::Reply(ok_reply("body")));
    const int id = queue.send_get("x");
    ASSERT_TRUE(finished(id));
    EXPECT_EQ(queue.receive(id), "body");
    EXPECT_EQ(queue.get_status(id), kConsumed);
    EXPECT_EQ(queue.receive(id), "");
    EXPECT_EQ(queue.get_status(id), kConsumed);
}

TEST_F(RequestQueueTest, ReceiveOfARunningRequestIsEmptyAndItsFinalStatusFollows) {
    server.push(scripted::Reply().pause(300).send(ok_reply("late")));
    const int id = queue.send_get("x");
    ASSERT_TRUE(eventually([&] { return queue.get_status(id) == kRunning; }));
    // An early receive marks the slot consumed but does not cancel the request. When the reply
    // arrives, the worker overwrites that mark with kDone, and a second receive hands out the
    // body.
    EXPECT_EQ(queue.receive(id), "");
    EXPECT_EQ(queue.get_status(id), kConsumed);
    ASSERT_TRUE(finished(id));
    EXPECT_EQ(queue.get_status(id), kDone);
    EXPECT_EQ(queue.receive(id), "late");
}

// The ring has 64 slots and an id picks its slot modulo 64, so 65 lands on the slot of 1. Ids 2 to
// 64 fill the others and leave the finished request 1 readable until then.
TEST_F(RequestQueueTest, Request65TakesOverTheSlotOfRequest1) {
    for (int k = 1; k <= 65; ++k) server.push(scripted::Reply(ok_reply("reply " + std::to_string(k))));
    ASSERT_EQ(queue.send_get("r/1"), 1);
    ASSERT_TRUE(finished(1));
    for (int k = 2; k <= 64; ++k) queue.send_get("r/" + std::to_string(k));
    ASSERT_TRUE(finished(64));
    EXPECT_EQ(queue.get_status(1), kDone);
    ASSERT_EQ(queue.send_get("r/65"), 65);
    EXPECT_NE(queue.get_status(1), kDone);  // request 65's, queued or running
    ASSERT_TRUE(finished(65));
    // Ids are not checked against the slot's present owner: asking for 1 hands out the reply of 65
    // and consumes it for both ids.
    EXPECT_EQ(queue.receive(1), "reply 65");
    EXPECT_EQ(queue.get_status(65), kConsumed);
}

// Request 1 runs while 65 takes its slot; request 2 still waits when 66
// takes its slot. The reply of 1 must not land in 65's slot, and 2 is never sent.
TEST_F(RequestQueueTest, ASlotTakenOverIsNeverWrittenByTheRequestItBelongedTo) {
    server.push(scripted::Reply().pause(300).send(ok_reply("reply 1")));
    server.push(scripted::Reply().pause(500).send(ok_reply("reply 3")));  // holds the worker at 3
    // There is no reply for request 2, since it is never sent. Adding one would shift every later
    // reply to the wrong request.
    for (int k = 4; k <= 66; ++k) server.push(scripted::Reply(ok_reply("reply " + std::to_string(k))));
    ASSERT_EQ(queue.send_get("r/1"), 1);
    ASSERT_TRUE(eventually([&] { return queue.get_status(1) == kRunning; }));
    for (int k = 2; k <= 66; ++k) queue.send_get("r/" + std::to_string(k));

    // The worker has finished request 1 and passed over 2; 65 and 66 still wait.
    ASSERT_TRUE(eventually([&] { return queue.taken() >= 3; }));
    // Ids 1 and 2 now read the slots of 65 and 66. Had the end of request 1 written its old slot,
    // this would show kDone instead of kQueued. The 500 pause keeps the worker at request 3
    // meanwhile.
    EXPECT_EQ(queue.get_status(1), kQueued);
    EXPECT_EQ(queue.get_status(2), kQueued);

    ASSERT_TRUE(finished(66));
    EXPECT_EQ(queue.receive(65), "reply 65");
    EXPECT_EQ(queue.receive(66), "reply 66");
    // 66 requests minus the skipped one make 65 lines, so from index 1 on the line at index i
    // belongs to request i + 2: index 64 holds request 66.
    const std::vector<std::string> lines = request_lines(65);
    ASSERT_EQ(lines.size(), 65u);
    EXPECT_EQ(lines[0], "GET /r/1 HTTP/1.0");
    EXPECT_EQ(lines[1], "GET /r/3 HTTP/1.0");
    EXPECT_EQ(lines[64], "GET /r/66 HTTP/1.0");
}

TEST_F(RequestQueueTest, NegativeAndHugeIdsReadSomeSlotWithoutHarm) {
    server.push(scripted::Reply(ok_reply("z")));
    const int id = queue.send_get("x");
    ASSERT_TRUE(finished(id));
    // Negative ids must wrap to a slot from 0 to 63: -63 + 64 is 1, the slot just filled, and
    // INT_MIN is a multiple of 64, so it shares slot 0.
    EXPECT_EQ(queue.get_status(-63), queue.get_status(1));
    EXPECT_EQ(queue.get_status(INT_MIN), queue.get_status(0));
    EXPECT_EQ(queue.receive(-63), "z");
}

TEST_F(RequestQueueTest, AServerThatNeverAnswersFailsTheRequestAfterTheFirstByteWait) {
    server.push(scripted::Reply().hold());
    server.push(scripted::Reply(ok_reply("next")));
    const int held = queue.send_get("held");
    const int next = queue.send_get("next");
    // Waiting for the second request also shows that the worker gives up on the held one and goes
    // on.
    ASSERT_TRUE(finished(next));
    EXPECT_EQ(queue.get_status(held), kFailed);
    EXPECT_EQ(queue.receive(held), "");
    EXPECT_EQ(queue.receive(next), "next");
}

TEST(RequestQueueFailures, NoServerFailsEveryRequestAndStopEndsTheWorker) {
    // A port that was just free: nothing listens there.
    int port = 0;
    {
        // Port 0 lets the system choose a free port. The inner block ends the listener's life
        // before the queue uses that number.
        platform::net::Listener probe;
        ASSERT_TRUE(probe.open_loopback(0));
        port = probe.port();
    }
    grn::http::set_server("127.0.0.1", port);
    RequestQueue queue{quick_options()};
    const int a = queue.send_get("a");
    const int b = queue.send_get("b");
    ASSERT_TRUE(eventually([&] { return queue.get_status(b) <= kDone; }));
    EXPECT_EQ(queue.get_status(a), kFailed);
    EXPECT_EQ(queue.get_status(b), kFailed);
    EXPECT_EQ(queue.receive(a), "");
    queue.stop();
    // The server address is set outside the queue, so it is put back for the tests that follow.
    grn::http::reset_server();
}

TEST_F(RequestQueueTest, StopEndsARequestInFlightAsAFailure) {
    server.push(scripted::Reply().hold());
    const int id = queue.send_get("held");
    ASSERT_TRUE(eventually([&] { return queue.get_status(id) == kRunning; }));
    queue.stop();
    // Read without waiting: stop must not return before the request in flight has its final
    // status.
    EXPECT_EQ(queue.get_status(id), kFailed);
    // Nothing is performed after the stop.
    const int later = queue.send_get("later");
    EXPECT_EQ(queue.get_status(later), kQueued);
}

}  // namespace
