// The platform's TCP layer on its own: what the exchange and the test servers
// rely on, against the real socket calls (Linux, and Winsock under Wine).
#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using platform::net::Listener;
using platform::net::Socket;
using platform::net::Wait;

namespace {

std::string receive_all(Socket& s) {
    std::string all;
    char buf[256];
    while (s.wait_readable(2000) == Wait::ready) {
        long got = s.receive(buf, sizeof buf);
        if (got <= 0) break;
        all.append(buf, static_cast<std::size_t>(got));
    }
    return all;
}

}  // namespace

TEST(Net, LoopbackListenerReportsItsPortAndCarriesBytesBothWays) {
    Listener listener;
    ASSERT_TRUE(listener.open_loopback(0));
    ASSERT_GT(listener.port(), 0);

    Socket client = Socket::connect("127.0.0.1", listener.port(), 2000);
    ASSERT_TRUE(client.is_open());
    Socket server = listener.accept(2000);
    ASSERT_TRUE(server.is_open());

    const std::string request = "GET / HTTP/1.0\n\n";
    ASSERT_TRUE(client.send_all(request.data(), request.size(), 2000));
    client.shutdown_send();
    EXPECT_EQ(receive_all(server), request);  // ends with the client's shutdown

    const std::string reply(100000, 'r');  // more than one socket buffer's worth
    ASSERT_TRUE(server.send_all(reply.data(), reply.size(), 2000));
    server.close();
    EXPECT_EQ(receive_all(client), reply);
    char c;
    EXPECT_EQ(client.receive(&c, 1), 0);  // end of stream
}

TEST(Net, LocalhostIsLookedUp) {
    Listener listener;
    ASSERT_TRUE(listener.open_loopback(0));
    Socket client = Socket::connect("localhost", listener.port(), 2000);
    EXPECT_TRUE(client.is_open());
}

TEST(Net, WaitsEndWithTheirTimeOut) {
    Listener listener;
    ASSERT_TRUE(listener.open_loopback(0));
    EXPECT_FALSE(listener.accept(50).is_open());

    Socket client = Socket::connect("127.0.0.1", listener.port(), 2000);
    Socket server = listener.accept(2000);
    ASSERT_TRUE(server.is_open());
    EXPECT_EQ(client.wait_readable(50), Wait::timeout);
    server.close();
    EXPECT_EQ(client.wait_readable(2000), Wait::ready);  // the end of the stream is readable
}

TEST(Net, ConnectFailsForAClosedPortABadPortOrABadName) {
    int closed_port;
    {
        Listener listener;
        ASSERT_TRUE(listener.open_loopback(0));
        closed_port = listener.port();
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Socket::connect("127.0.0.1", closed_port, 30'000).is_open());
    // Refused, not timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    EXPECT_FALSE(Socket::connect("127.0.0.1", 0, 2000).is_open());
    EXPECT_FALSE(Socket::connect("127.0.0.1", 65536, 2000).is_open());
    EXPECT_FALSE(Socket::connect("", 80, 2000).is_open());
}
