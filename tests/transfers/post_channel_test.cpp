// The POST line channel against a scripted server: every reply line in
// order from the status line on, one POST at a time, and failures that show
// only as missing lines.
#include "transfers/post_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transfer_testing.h"

using namespace grn::transfers;
using namespace transfertest;

namespace {

class PostChannelTest : public ::testing::Test, public ServedTest {
protected:
    // State 1 means running, 0 a finished POST and -1 a failed one, so this waits for either end.
    // It needs an accepted send_post before it.
    bool ended() { return eventually([&] { return channel.post_state() <= 0; }); }

    // An empty reply line arrives as an empty string and only a missing line as std::nullopt, so
    // the loop passes over blank lines. Call it after ended(); during a running POST it would stop
    // at the first gap.
    std::vector<std::string> all_lines() {
        std::vector<std::string> lines;
        while (auto line = channel.receive_line()) lines.push_back(*line);
        return lines;
    }

    PostChannel channel{quick_options()};
};

TEST_F(PostChannelTest, EveryLineOfTheReplyInOrderFromTheStatusLine) {
    server.push(scripted::Reply("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n1\nsecond line\n\nlast"));
    ASSERT_EQ(channel.send_post("rally.php?a=1", "times=1|2"), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(channel.post_state(), 0);
    // Carriage returns are removed, the blank line after the header is kept, and "last" is
    // delivered although no newline follows it.
    EXPECT_EQ(all_lines(),
              (std::vector<std::string>{"HTTP/1.0 200 OK", "Server: x", "", "1", "second line", "", "last"}));
    EXPECT_EQ(channel.receive_line(), std::nullopt);
    const auto requests = server.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    // The data follows the blank line directly, with one newline added at its end.
    EXPECT_EQ(requests[0], "POST /rally.php?a=1 HTTP/1.0\nHost: 127.0.0.1\n\ntimes=1|2\n");
}

TEST_F(PostChannelTest, ASecondPostIsRefusedWhileTheFirstRunsAndLinesComeAsTheyArrive) {
    // Two complete lines are sent before the pause, so the first can be read while the POST is
    // still running and the second one is refused.
    server.push(scripted::Reply().send("HTTP/1.0 404 Not Found\r\nX: y\r\n").pause(300).send("\r\n0 later\n"));
    ASSERT_EQ(channel.send_post("a", "1"), 1);
    std::optional<std::string> first;
    ASSERT_TRUE(eventually([&] { return (first = channel.receive_line()).has_value(); }));
    EXPECT_EQ(first, "HTTP/1.0 404 Not Found");  // not checked, passed on like every line
    EXPECT_EQ(channel.send_post("b", "2"), 0);
    EXPECT_EQ(channel.post_state(), 1);
    ASSERT_TRUE(ended());
    // The status line was already taken out by the polling above, so only the remaining three
    // lines are left.
    EXPECT_EQ(all_lines(), (std::vector<std::string>{"X: y", "", "0 later"}));

    server.push(scripted::Reply("HTTP/1.0 200 OK\n\nagain"));
    ASSERT_EQ(channel.send_post("c", "3"), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(request_lines(2), (std::vector<std::string>{"POST /a HTTP/1.0", "POST /c HTTP/1.0"}));
}

TEST_F(PostChannelTest, ANewPostStartsWithAnEmptyQueueAndReceiveFlushEmptiesIt) {
    server.push(scripted::Reply("HTTP/1.0 200 OK\n\nold 1\nold 2\n"));
    ASSERT_EQ(channel.send_post("a", ""), 1);
    ASSERT_TRUE(ended());
    // The pause delays the new reply beyond the next check. Without it the queue could already
    // hold a new line, and the check could not show that the old ones are gone.
    server.push(scripted::Reply().pause(200).send("HTTP/1.0 200 OK\n\nnew\n"));
    ASSERT_EQ(channel.send_post("b", ""), 1);
    EXPECT_EQ(channel.receive_line(), std::nullopt);  // nothing of the last reply
    ASSERT_TRUE(ended());
    EXPECT_EQ(channel.receive_line(), "HTTP/1.0 200 OK");
    // Two lines are still queued here, the blank one and "new"; the flush drops both.
    channel.receive_flush();
    EXPECT_EQ(channel.receive_line(), std::nullopt);
}

// This test uses a server of its own because it sets a short read timeout and later points the
// shared server address at another port.
TEST(PostChannelFailures, AStreamErrorEmptiesTheQueueAndEndsMinusOne) {
    scripted::Server server;
    grn::http::set_server("127.0.0.1", server.port());
    server.push(scripted::Reply().send("HTTP/1.0 200 OK\n\nfirst\n").hold());
    grn::http::Options stalls = quick_options();
    stalls.timeouts.read_ms = 300;
    PostChannel channel{stalls};
    ASSERT_EQ(channel.send_post("a", "b"), 1);
    ASSERT_TRUE(eventually([&] { return channel.post_state() <= 0; }));
    EXPECT_EQ(channel.post_state(), -1);
    // The status line and "first" had arrived before the timeout, yet none of it can be read after
    // the failure.
    EXPECT_EQ(channel.receive_line(), std::nullopt);

    int closed_port = 0;
    {
        // Port 0 lets the system choose a free port. The listener closes at the end of the block,
        // so nothing listens there and the connection fails.
        platform::net::Listener probe;
        ASSERT_TRUE(probe.open_loopback(0));
        closed_port = probe.port();
    }
    grn::http::set_server("127.0.0.1", closed_port);
    // send_post returns 1 once the POST has been accepted for sending. The failed connection shows
    // only later, in post_state().
    ASSERT_EQ(channel.send_post("a", "b"), 1);  // after a failure
    ASSERT_TRUE(eventually([&] { return channel.post_state() <= 0; }));
    EXPECT_EQ(channel.post_state(), -1);
    EXPECT_EQ(channel.receive_line(), std::nullopt);
    // The server address is shared by the whole process and must be put back for other tests.
    grn::http::reset_server();
}

TEST_F(PostChannelTest, StopEndsARunningPostAndNoneStartsAfterwards) {
    server.push(scripted::Reply().hold());
    ASSERT_EQ(channel.send_post("held", ""), 1);
    channel.stop();
    // Unlike a stopped background download, which keeps its status of 1, a stopped POST ends at
    // -1.
    EXPECT_EQ(channel.post_state(), -1);
    EXPECT_EQ(channel.send_post("later", ""), 0);
}

}  // namespace
