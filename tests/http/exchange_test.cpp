// The exchange routine against a scripted server: one table of replies read in
// every body mode, one of replies read as raw lines, each reply fed whole and
// in small pieces; then the request bytes on the wire, the time-outs, progress
// and the body blocks.
#include "http/exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "http/server_address.h"
#include "platform/net.h"
#include "scripted_server.h"

using namespace grn::http;
using Clock = std::chrono::steady_clock;

namespace {

// Generous against a busy machine; the time-out tests shorten them further.
Options test_options() {
    Options o;
    o.timeouts = Timeouts{5'000, 5'000, 5'000};
    return o;
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The letters repeat every 23 bytes, which divides neither 256 nor 2048: losing one 2048-byte
    // block shifts the rest by one letter, because 2048 = 89 * 23 + 1, so a lost, doubled or
    // swapped block shows in the comparison.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// What a mode returns: success and the body (joined blocks).
struct Outcome {
    bool ok;
    std::string body;
    bool operator==(const Outcome&) const = default;
};
Outcome ok(std::string body) { return {true, std::move(body)}; }
// A failure can still carry a body, so the two are compared together; the queued mode keeps what
// it read even when the status line was refused.
Outcome fail(std::string body = {}) { return {false, std::move(body)}; }

// Found by GoogleTest through the argument's type. The body is cut to 60 bytes so that a failing
// case of 4096 stays readable.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.ok ? "ok" : "failed") << " with " << o.body.size() << " bytes \"" << o.body.substr(0, 60)
        << "\"";
}

struct ReplyCase {
    const char* name;
    std::string reply;
    // One expectation per mode, in the order fetch_queued, fetch_whole, fetch_sized. The sink form
    // of the sized mode is held to the third as well.
    Outcome queued, whole, sized;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Two of the lengths probe the arithmetic beyond the 32-bit case. 536870913 is one above the cap,
// and 184467440737095516160 is ten times 2^64, which wraps to 0 in 64 bits; unchecked, it would
// pass as an empty body.
std::vector<ReplyCase> reply_cases() {
    const std::string h10 = "HTTP/1.0 200 OK\n";
    // The columns differ by three rules. A refused status line fails all three modes, but the
    // queued one keeps the body. Queued and whole read until the server closes, so an early close
    // is no failure after a good status line. Sized returns just the announced count: without a
    // usable length that is 0 and succeeds empty, and fewer bytes than announced is a failure with
    // no body.
    return {
        // Accepted status lines and every kind of line end.
        {"Http10Lf", h10 + "Content-Length: 5\n\nhello", ok("hello"), ok("hello"), ok("hello")},
        {"Http11CrLf", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: x\r\n\r\nhello", ok("hello"),
         ok("hello"), ok("hello")},
        {"BareCrLineEnds", "HTTP/1.0 200 OK\rContent-Length: 5\r\rhello", ok("hello"), ok("hello"),
         ok("hello")},
        {"MixedLineEnds", "HTTP/1.1 200 OK\r\nContent-Length: 5\n\r\nhello", ok("hello"), ok("hello"),
         ok("hello")},
        // CR CR LF is two line ends: the header ends after the status line.
        {"OneTerminatorPerLine", "HTTP/1.0 200 OK\r\r\nContent-Length: 2\r\n\r\nab",
         ok("Content-Length: 2\r\n\r\nab"), ok("Content-Length: 2\r\n\r\nab"), ok("")},
        {"BodyBytesVerbatim", h10 + "Content-Length: 8\n\n" + std::string("a\r\nb\0c\rd", 8),
         ok(std::string("a\r\nb\0c\rd", 8)), ok(std::string("a\r\nb\0c\rd", 8)),
         ok(std::string("a\r\nb\0c\rd", 8))},

        // Status lines that are not accepted: the queued mode still keeps the body.
        {"StatusLowerCase", "HTTP/1.1 200 ok\nContent-Length: 4\n\nbody", fail("body"), fail(), fail()},
        {"Status404", "HTTP/1.0 404 Not Found\nContent-Length: 4\n\nnope", fail("nope"), fail(), fail()},
        {"Status201", "HTTP/1.1 201 Created\nContent-Length: 4\n\nmade", fail("made"), fail(), fail()},
        {"StatusTrailingBlank", "HTTP/1.0 200 OK \nContent-Length: 1\n\nx", fail("x"), fail(), fail()},
        {"StatusLeadingBlank", " HTTP/1.0 200 OK\nContent-Length: 1\n\nx", fail("x"), fail(), fail()},
        {"StatusOtherVersion", "HTTP/1.2 200 OK\nContent-Length: 1\n\nx", fail("x"), fail(), fail()},

        // The server closes early.
        {"ClosedAtOnce", "", fail(), fail(), fail()},
        {"ClosedInStatusLine", "HTTP/1.0 200", fail(), fail(), fail()},
        {"ClosedInHeader", h10 + "Server: x", ok(""), ok(""), ok("")},
        {"ClosedInHeaderAfterLength", h10 + "Content-Length: 5\n", ok(""), ok(""), fail()},
        {"ShortBody", h10 + "Content-Length: 1000\n\n" + pattern(600), ok(pattern(600)), ok(pattern(600)),
         fail()},

        // Content-Length as the sized mode reads it; the other modes ignore it.
        {"NoLength", h10 + "\nchunk", ok("chunk"), ok("chunk"), ok("")},
        {"LengthLowerCase", h10 + "content-length: 5\n\nhello", ok("hello"), ok("hello"), ok("")},
        {"LengthWithoutBlank", h10 + "Content-Length:5\n\nhello", ok("hello"), ok("hello"), ok("")},
        {"LengthWithoutValueIgnored", h10 + "Content-Length: 3\nContent-Length: \n\nabcdef", ok("abcdef"),
         ok("abcdef"), ok("abc")},
        {"LastLengthCounts", h10 + "Content-Length: 9\nContent-Length: 3\n\nabcdef", ok("abcdef"),
         ok("abcdef"), ok("abc")},
        {"LengthAfterBlanksUpToNonDigit", h10 + "Content-Length:   4xyz\n\nabcdef", ok("abcdef"),
         ok("abcdef"), ok("abcd")},
        {"LengthWithoutDigits", h10 + "Content-Length: many\n\nabc", ok("abc"), ok("abc"), ok("")},
        {"LengthOverCap", h10 + "Content-Length: 536870913\n\nabc", ok("abc"), ok("abc"), fail()},
        // Past 2^32: wraps to 100 in a 32-bit size_t when the cap is checked after the step.
        {"LengthWrappingIn32Bits", h10 + "Content-Length: 4294967396\n\n" + pattern(100), ok(pattern(100)),
         ok(pattern(100)), fail()},
        {"LengthOverflowing", h10 + "Content-Length: 184467440737095516160\n\nabc", ok("abc"), ok("abc"),
         fail()},

        // Bodies around the block size.
        {"WholeBody4096", h10 + "Content-Length: 4096\n\n" + pattern(4096), ok(pattern(4096)),
         ok(pattern(4096)), ok(pattern(4096))},
        {"Body2049", h10 + "Content-Length: 2049\n\n" + pattern(2049), ok(pattern(2049)), ok(pattern(2049)),
         ok(pattern(2049))},
    };
}

enum class Feed { whole, pieces };
void PrintTo(Feed f, std::ostream* os) { *os << (f == Feed::whole ? "whole" : "in pieces"); }

scripted::Reply scripted_reply(const std::string& bytes, Feed feed) {
    if (feed == Feed::whole) return scripted::Reply(bytes);
    // Byte by byte with a pause between, so reads see every split (a CR apart
    // from its LF); long replies in larger pieces to keep the test short.
    const std::size_t piece = bytes.size() > 300 ? 61 : 1;
    // 61 shares no factor with 256 or 2048, so the cuts fall at changing places within the
    // reader's pieces and blocks.
    return std::move(scripted::Reply().send_pieces(bytes, piece, 1));
}

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        set_server("127.0.0.1", server_.port());
    }
    // The server address is global; without the reset later tests in this program would aim at a
    // port that is closed by then.
    void TearDown() override { reset_server(); }

    scripted::Server server_;
};

Outcome outcome(const BlockReply& r) { return {r.ok, r.body.join()}; }
Outcome outcome(const SizedReply& r) { return {r.ok, r.body}; }

const Request kGetVersion{false, "plugin/data/gravelrunner.ver", ""};

}  // namespace

class ReplyTable : public ExchangeTest, public ::testing::WithParamInterface<std::tuple<ReplyCase, Feed>> {};

TEST_P(ReplyTable, EachModeReadsTheReplyAsSpecified) {
    const auto& [c, feed] = GetParam();
    // Four replies for four exchanges: each exchange opens its own connection, and the server
    // hands the replies out in the order pushed.
    for (int i = 0; i < 4; ++i) server_.push(scripted_reply(c.reply, feed));
    EXPECT_EQ(outcome(fetch_queued(kGetVersion, test_options())), c.queued) << "queued-body";
    EXPECT_EQ(outcome(fetch_whole(kGetVersion, test_options())), c.whole) << "whole-body";
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, test_options())), c.sized) << "sized-body";
    std::string pieces;
    const bool into = fetch_sized_into(
        kGetVersion,
        [&](std::string_view piece) {
            pieces += piece;
            // An empty piece would end the exchange here and fail the case, so this also checks
            // that the sink is called only with bytes in hand.
            return !piece.empty();
        },
        test_options());
    EXPECT_EQ(into, c.sized.ok) << "sized-body into a sink";
    // After a failure the sink may already hold bytes: a short body of 600 can reach it before the
    // end of the connection shows that 1000 were announced. Only success makes the pieces
    // comparable.
    if (into) {
        EXPECT_EQ(pieces, c.sized.body) << "sized-body into a sink";
    }
}

INSTANTIATE_TEST_SUITE_P(Http, ReplyTable,
                         ::testing::Combine(::testing::ValuesIn(reply_cases()),
                                            ::testing::Values(Feed::whole, Feed::pieces)),
                         [](const auto& info) {
                             // Test names have to be unique and made of letters, digits and
                             // underscores, so the feed is added as a suffix to the case name.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Feed::whole ? "_Whole" : "_Pieces");
                         });

struct LinesCase {
    const char* name;
    std::string reply;
    // Lines without their ends. A last line without an end still counts, and a final line end adds
    // no empty line after it.
    std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class LinesTable : public ExchangeTest, public ::testing::WithParamInterface<std::tuple<LinesCase, Feed>> {};

TEST_P(LinesTable, EveryLineReachesTheCallerAsRead) {
    const auto& [c, feed] = GetParam();
    server_.push(scripted_reply(c.reply, feed));
    std::vector<std::string> lines;
    // True even for a 404 status or a connection closed without a byte: this mode leaves judging
    // the reply to the caller.
    EXPECT_TRUE(fetch_lines(
        Request{true, "post.php", "a=1"}, [&](std::string_view line) { lines.emplace_back(line); },
        test_options()));
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Http, LinesTable,
    ::testing::Combine(
        ::testing::Values(LinesCase{"StatusHeaderBody",
                                    "HTTP/1.0 200 OK\r\nX: y\r\n\r\nline1\nline2\r\nlast",
                                    {"HTTP/1.0 200 OK", "X: y", "", "line1", "line2", "last"}},
                          LinesCase{"StatusNotChecked",
                                    "HTTP/1.1 404 Not Found\n\n0 refused\n",
                                    {"HTTP/1.1 404 Not Found", "", "0 refused"}},
                          LinesCase{"OneTerminatorPerLine", "a\r\r\nb\n\n", {"a", "", "b", ""}},
                          LinesCase{"BareCr", "a\rb\r", {"a", "b"}}, LinesCase{"Nothing", "", {}}),
        ::testing::Values(Feed::whole, Feed::pieces)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Feed::whole ? "_Whole" : "_Pieces");
    });

// --- the request on the wire

TEST_F(ExchangeTest, GetOfTheVersionFileIsThreeLfLinesAndNothingElse) {
    server_.push(scripted::Reply("HTTP/1.0 200 OK\nContent-Length: 9\n\n0.40.1460"));
    SizedReply r = fetch_sized(kGetVersion, test_options());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "0.40.1460");
    auto requests = server_.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    // Compared byte for byte, so an extra header or a CR before a line feed would fail here.
    EXPECT_EQ(requests[0], "GET /plugin/data/gravelrunner.ver HTTP/1.0\nHost: 127.0.0.1\n\n");
}

TEST_F(ExchangeTest, PostCarriesTheBodyAfterTheEmptyLineEndedByOneLf) {
    // A name in place of a number shows that the Host line repeats the configured text, not the
    // address it resolves to.
    set_server("localhost", server_.port());
    server_.push(scripted::Reply("HTTP/1.0 200 OK\n\n"));
    EXPECT_TRUE(fetch_lines(
        Request{true, "login.php?name=a%20b", "x=1&y=2"}, [](std::string_view) {}, test_options()));
    auto requests = server_.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    // No length is announced for the body; the single LF after it is the only mark of its end in
    // the request.
    EXPECT_EQ(requests[0], "POST /login.php?name=a%20b HTTP/1.0\nHost: localhost\n\nx=1&y=2\n");
}

TEST_F(ExchangeTest, PathAndBodyGoOutUpToAZeroByte) {
    server_.push(scripted::Reply("HTTP/1.0 200 OK\n\n"));
    // The lengths 10 and 7 are needed: built from the bare literal, a string would stop at its
    // zero byte and the test would prove nothing.
    EXPECT_TRUE(fetch_lines(Request{true, std::string("a.php\0?x=1", 10), std::string("y=2\0z=3", 7)},
                            [](std::string_view) {}, test_options()));
    auto requests = server_.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "POST /a.php HTTP/1.0\nHost: 127.0.0.1\n\ny=2\n");
}

TEST_F(ExchangeTest, TheLoaderWritesHttp11AndOtherwiseTheSameRequest) {
    server_.push(scripted::Reply("HTTP/1.1 200 OK\nContent-Length: 2\n\nPK"));
    Options o = test_options();
    o.version = kHttp11;
    EXPECT_EQ(outcome(fetch_sized(Request{false, "plugin/data/Gravelrunner.zip", ""}, o)), ok("PK"));
    auto requests = server_.requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /plugin/data/Gravelrunner.zip HTTP/1.1\nHost: 127.0.0.1\n\n");
}

TEST_F(ExchangeTest, ConnectionsComeInCallOrderOnePerExchange) {
    for (int i = 0; i < 3; ++i) server_.push(scripted::Reply("HTTP/1.0 200 OK\n\nx"));
    for (const char* path : {"a", "b", "c"})
        EXPECT_TRUE(fetch_whole(Request{false, path, ""}, test_options()).ok);
    auto requests = server_.requests(3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].substr(0, 7), "GET /a ");
    EXPECT_EQ(requests[1].substr(0, 7), "GET /b ");
    EXPECT_EQ(requests[2].substr(0, 7), "GET /c ");
}

TEST_F(ExchangeTest, ASinkTakesALargeBodyInPiecesAndCanEndTheExchange) {
    const std::string body = pattern(200'000);
    for (int i = 0; i < 2; ++i) server_.push(scripted::Reply("HTTP/1.0 200 OK\nContent-Length: 200000\n\n" + body));
    std::vector<std::string> pieces;
    auto keep = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    };
    ASSERT_TRUE(fetch_sized_into(kGetVersion, keep, test_options()));
    // At least two pieces, so the sink is fed while the body arrives and not once with the whole.
    EXPECT_GE(pieces.size(), 2u);
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, body);

    int calls = 0;
    // The condition is already false at the first piece, where calls becomes 1. The exchange must
    // then fail and not call the sink again, although the server has the full body ready.
    EXPECT_FALSE(fetch_sized_into(
        kGetVersion, [&](std::string_view) { return ++calls < 1; }, test_options()));
    EXPECT_EQ(calls, 1);
}

// --- body blocks and progress

TEST_F(ExchangeTest, A4096ByteBodyIsTwoFullBlocksAndAtMostOneEmptyOne) {
    server_.push(scripted::Reply("HTTP/1.0 200 OK\n\n" + pattern(4096)));
    BlockReply r = fetch_whole(kGetVersion, test_options());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body.size(), 4096u);
    const auto& blocks = r.body.blocks();
    // A block holds 2048 bytes, so 4096 fill exactly two. A reader may open a third before it
    // learns that the stream has ended; that one has to stay empty.
    ASSERT_GE(blocks.size(), 2u);
    ASSERT_LE(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->used, kBlockBytes);
    EXPECT_EQ(blocks[1]->used, kBlockBytes);
    if (blocks.size() == 3) {
        EXPECT_EQ(blocks[2]->used, 0u);
    }
}

TEST_F(ExchangeTest, ProgressIsPublishedPer256BytePiece) {
    server_.push(scripted::Reply("HTTP/1.0 200 OK\nContent-Length: 600\n\n" + pattern(600)));
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    SizedReply r = fetch_sized(kGetVersion, test_options(),
                               [&](std::size_t got, std::size_t total) { seen.emplace_back(got, total); });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, pattern(600));
    using P = std::pair<std::size_t, std::size_t>;
    // 600 = 256 + 256 + 88: one call before the first byte, one for each full piece and one for
    // the rest. The total is the announced length from the start.
    EXPECT_EQ(seen, (std::vector<P>{{0, 600}, {256, 600}, {512, 600}, {600, 600}}));
}

TEST_F(ExchangeTest, ProgressOfAShortBodyStopsWhereTheBodyStoppedAndFails) {
    server_.push(scripted::Reply("HTTP/1.0 200 OK\nContent-Length: 1000\n\n" + pattern(600)));
    std::size_t last = 0;
    SizedReply r =
        fetch_sized(kGetVersion, test_options(), [&](std::size_t got, std::size_t) { last = got; });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.body.empty());
    // Progress counted the 600 bytes that came, while the reply itself drops them: a sized body is
    // all or nothing.
    EXPECT_EQ(last, 600u);
}

#if defined(__linux__)
// The header's claim alone must not cost memory: the body grows with what
// arrives. (Found by fuzz_exchange: 33 bytes announcing the cap took 10 s and
// 512 MiB under ASan; in the game's 32-bit address space such a block may not
// even exist.)
TEST_F(ExchangeTest, AnAnnouncedLengthTakesNoMemoryBeforeItsBytesArrive) {
    // ru_maxrss is in KiB on Linux and is a peak that does not fall again, so the difference taken
    // at the end includes memory freed in between.
    const auto peak_kib = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<long>(usage.ru_maxrss);
    };
    // Announces exactly the cap, which is still accepted, so the exchange gets as far as reading a
    // body; five bytes follow and the connection closes.
    const std::string claim = "HTTP/1.0 200 OK\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\n\nshort";
    const long before = peak_kib();
    for (const bool with_progress : {false, true}) {
        server_.push(scripted::Reply(claim));
        Progress progress;
        if (with_progress) progress = [](std::size_t, std::size_t) {};
        EXPECT_EQ(outcome(fetch_sized(kGetVersion, test_options(), progress)), fail());
    }
    EXPECT_LT(peak_kib() - before, 64 * 1024);
}
#endif

// --- time-outs

TEST(Timeouts, DefaultsAreTheQueuedRuleAndLongerReadAndConnectLimits) {
    const Timeouts t;
    EXPECT_EQ(t.first_byte_ms, 20'000);
    EXPECT_EQ(t.read_ms, 60'000);
    EXPECT_EQ(t.connect_ms, 30'000);
    EXPECT_EQ(Options{}.version, "HTTP/1.0");
    EXPECT_EQ(kMaxBodyBytes, 512u * 1024 * 1024);
}

namespace {

Options short_options() {
    Options o;
    // The 300 is the first-byte wait and the 800 the read time-out, short enough for a stalled
    // server to be waited out in a test.
    o.timeouts = Timeouts{2'000, 300, 800};
    return o;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

TEST_F(ExchangeTest, QueuedModeFailsWithoutReadingWhenTheFirstByteComesTooLate) {
    server_.push(scripted::Reply().pause(1'500).send("HTTP/1.0 200 OK\n\nlate"));
    Options o = short_options();
    // Raised above the pause, so only the first-byte rule can end this exchange; with it at 800 a
    // plain read time-out would look the same.
    o.timeouts.read_ms = 5'000;
    const auto start = Clock::now();
    BlockReply r = fetch_queued(kGetVersion, o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.body.blocks().empty());
    EXPECT_LT(seconds_since(start), 1.4);  // gave up before the reply came
}

TEST_F(ExchangeTest, QueuedModeReadsAReplyThatStartsWithinTheWait) {
    server_.push(scripted::Reply().pause(100).send("HTTP/1.0 200 OK\n\nin time"));
    Options o = short_options();
    o.timeouts.first_byte_ms = 3'000;
    EXPECT_EQ(outcome(fetch_queued(kGetVersion, o)), ok("in time"));
}

TEST_F(ExchangeTest, OtherModesHaveNoFirstByteRuleOnlyTheReadTimeOut) {
    for (int i = 0; i < 2; ++i)
        server_.push(scripted::Reply().pause(600).send("HTTP/1.0 200 OK\nContent-Length: 4\n\nslow"));
    Options o = short_options();  // the reply begins after twice the first-byte wait
    // Longer than the 600 ms pause, so the reply would fail only if the first-byte wait applied to
    // these modes.
    o.timeouts.read_ms = 2'000;
    EXPECT_EQ(outcome(fetch_whole(kGetVersion, o)), ok("slow"));
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, o)), ok("slow"));
}

TEST_F(ExchangeTest, AServerThatNeverAnswersFailsEveryModeWithinTheTimeOut) {
    for (int i = 0; i < 4; ++i) server_.push(scripted::Reply().hold());
    const Options o = short_options();
    auto start = Clock::now();
    EXPECT_FALSE(fetch_queued(kGetVersion, o).ok);
    EXPECT_FALSE(fetch_whole(kGetVersion, o).ok);
    EXPECT_FALSE(fetch_sized(kGetVersion, o).ok);
    EXPECT_FALSE(fetch_lines(
        kGetVersion, [](std::string_view) {}, o));
    // Four waits one after another; eight seconds leaves room above the sum of 300 and three times
    // 800 ms.
    EXPECT_LT(seconds_since(start), 4 * 2.0);
}

TEST_F(ExchangeTest, AServerThatStallsInTheBodyFailsWithinTheTimeOut) {
    server_.push(scripted::Reply().send("HTTP/1.0 200 OK\nContent-Length: 100\n\n0123456789").hold());
    server_.push(scripted::Reply().send("HTTP/1.0 200 OK\n\n0123456789").hold());
    const auto start = Clock::now();
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, short_options())), fail());
    // A stall fails the whole mode but leaves it the ten bytes already read. Had the server closed
    // at this point instead, the same bytes would count as a success.
    EXPECT_EQ(outcome(fetch_whole(kGetVersion, short_options())), fail("0123456789"));
    EXPECT_LT(seconds_since(start), 2 * 2.0);
}

// A server that sends a byte just before each wait would time out passes
// every read time-out; only the total limit ends it.
TEST_F(ExchangeTest, ATotalLimitEndsATrickleThatNoReadTimeOutEnds) {
    // A hundred bytes 100 ms apart take about ten seconds, and no single wait comes near the read
    // limit of 30 s.
    server_.push(scripted::Reply()
                     .send("HTTP/1.1 200 OK\nContent-Length: 100\n\n")
                     .send_pieces(std::string(100, 'x'), 1, 100));
    Options o = test_options();
    o.timeouts.read_ms = 30'000;
    o.total_ms = 1'000;
    const auto start = Clock::now();
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, o)), fail());
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST_F(ExchangeTest, TheOptionsBodyCapRefusesALongerLengthAndKeepsOneAtIt) {
    server_.push(scripted::Reply("HTTP/1.1 200 OK\nContent-Length: 65\n\n" + std::string(65, 's')));
    server_.push(scripted::Reply("HTTP/1.1 200 OK\nContent-Length: 64\n\n" + std::string(64, 's')));
    Options o = test_options();
    o.max_body_bytes = 64;
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, o)), fail());
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, o)), ok(std::string(64, 's')));
}

TEST_F(ExchangeTest, ACancelledExchangeFailsAtItsNextWaitForTheServer) {
    server_.push(scripted::Reply().send("HTTP/1.0 200 OK\nContent-Length: 100\n\n0123456789").hold());
    std::atomic<bool> cancel{false};
    Options o = test_options();
    o.timeouts.read_ms = 30'000;  // far beyond the test
    o.cancel = &cancel;
    const auto start = Clock::now();
    // Sets the flag 200 ms in, by when the ten bytes should be read and the exchange be waiting
    // for the rest. The flag is atomic because two threads use it.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, o)), fail());
    // Joined before the flag and the options go out of scope; destroying a thread that is still
    // joinable would end the program. The check above is an EXPECT, so this line is reached even
    // when it fails.
    later.join();
    EXPECT_LT(seconds_since(start), 10.0);

    // Cancelled before it began: no connection at all.
    EXPECT_FALSE(fetch_queued(kGetVersion, o).ok);
    // Asks for two requests but expects only the first, from the exchange cancelled midway.
    EXPECT_EQ(server_.requests(2, 300).size(), 1u);
}

TEST_F(ExchangeTest, AClosedPortFailsFastInEveryMode) {
    int closed_port;
    {
        // Port 0 lets the system pick a free port. The listener is closed at the end of this
        // block, which leaves a port number that was just valid and now has nobody listening.
        platform::net::Listener listener;
        ASSERT_TRUE(listener.open_loopback(0));
        closed_port = listener.port();
    }
    set_server("127.0.0.1", closed_port);
    const Options defaults;  // a 30 s connect time-out: refused must not wait for it
    const auto start = Clock::now();
    EXPECT_FALSE(fetch_queued(kGetVersion, defaults).ok);
    EXPECT_FALSE(fetch_whole(kGetVersion, defaults).ok);
    EXPECT_FALSE(fetch_sized(kGetVersion, defaults).ok);
    EXPECT_FALSE(fetch_lines(
        kGetVersion, [](std::string_view) {}, defaults));
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(ExchangeTest, AHostWithALineBreakFailsWithoutALookUpAndWithoutItWorks) {
    // One reply for two calls: if the first connected, it would use the reply up and the second
    // would fail.
    server_.push(scripted::Reply("HTTP/1.0 200 OK\nContent-Length: 2\n\nok"));
    // A line break in the host would split the Host line of the request, so it has to be refused.
    set_server("127.0.0.1\n", server_.port());
    EXPECT_FALSE(fetch_sized(kGetVersion, test_options()).ok);
    set_server("127.0.0.1", server_.port());
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, test_options())), ok("ok"));
}

// --- the name look-up and connecting, under the total limit

namespace {

constexpr std::uint32_t loopback(std::uint32_t last) { return 0x7F000000u | last; }

// A loopback address where a connect waits unanswered: a listener whose room
// for connections not yet accepted is taken by ones it never accepts.
struct BlackHole {
    explicit BlackHole(const char* address, int port = 0) {
        if (!listener.open_loopback(port, address, 0)) return;
        while (!full && fillers.size() < 8) {
            platform::net::Socket s = platform::net::Socket::connect(address, listener.port(), 300);
            if (s.is_open())
                fillers.push_back(std::move(s));
            else
                full = true;
        }
    }
    int port() const { return listener.port(); }

    platform::net::Listener listener;
    std::vector<platform::net::Socket> fillers;
    bool full = false;
};

// The system's look-up played by a script: these addresses, after this long.
std::vector<std::uint32_t> lookup_answer;
int lookup_ms = 0;

int scripted_lookup(const char*, std::uint32_t* addresses, int capacity) {
    std::this_thread::sleep_for(std::chrono::milliseconds(lookup_ms));
    int n = 0;
    for (; n < capacity && n < static_cast<int>(lookup_answer.size()); ++n) addresses[n] = lookup_answer[n];
    return n;
}

struct ScriptedLookup {
    ScriptedLookup(std::vector<std::uint32_t> answer, int ms) {
        lookup_answer = std::move(answer);
        lookup_ms = ms;
        platform::net::set_lookup_for_test(&scripted_lookup);
    }
    ~ScriptedLookup() { platform::net::set_lookup_for_test(nullptr); }
};

}  // namespace

// A name with several addresses that never answer: the total limit is one
// deadline for all of them, not a connect budget handed to each.
TEST_F(ExchangeTest, ATotalLimitCoversEveryConnectAttemptOfTheLookedUpAddresses) {
    BlackHole hole("127.0.0.2");
    ASSERT_TRUE(hole.full);
    ScriptedLookup lookup({loopback(2), loopback(2), loopback(2)}, 0);
    set_server("blackholes.test", hole.port());
    Options o = test_options();
    o.timeouts.connect_ms = 2'000;
    o.total_ms = 1'000;
    const auto start = Clock::now();
    EXPECT_FALSE(fetch_sized(kGetVersion, o).ok);
    EXPECT_GT(seconds_since(start), 0.9);  // it did wait for the first address
    EXPECT_LT(seconds_since(start), 1.8);
}

// The look-up's time counts: after one that took longer than the whole
// limit, no address is tried.
TEST_F(ExchangeTest, ALookUpThatOutlastsTheTotalLimitConnectsNowhere) {
    server_.push(scripted::Reply("HTTP/1.1 200 OK\nContent-Length: 2\n\nok"));
    ScriptedLookup lookup({loopback(1)}, 600);
    set_server("slow-resolver.test", server_.port());
    Options o = test_options();
    o.total_ms = 300;
    EXPECT_FALSE(fetch_sized(kGetVersion, o).ok);
    EXPECT_TRUE(server_.requests(1, 300).empty());
}

// Without a total limit each address still has the whole connect time-out,
// and one that answers after two that do not is reached; with one, the
// addresses after the deadline are not tried.
TEST_F(ExchangeTest, EachAddressHasTheConnectTimeOutUpToTheTotalLimit) {
    BlackHole hole("127.0.0.2");
    ASSERT_TRUE(hole.full);
    scripted::Server answering("127.0.0.3", hole.port());
    ASSERT_TRUE(answering.ok());
    answering.push(scripted::Reply("HTTP/1.1 200 OK\nContent-Length: 2\n\nok"));
    ScriptedLookup lookup({loopback(2), loopback(2), loopback(3)}, 0);
    set_server("mixed.test", hole.port());
    Options o = test_options();
    o.timeouts.connect_ms = 400;
    auto start = Clock::now();
    EXPECT_EQ(outcome(fetch_sized(kGetVersion, o)), ok("ok"));
    EXPECT_GT(seconds_since(start), 0.75);

    o.total_ms = 600;
    start = Clock::now();
    EXPECT_FALSE(fetch_sized(kGetVersion, o).ok);
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_EQ(answering.requests(2, 300).size(), 1u);
}
