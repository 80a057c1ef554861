// The background download against a scripted server: progress while it runs,
// one download at a time, the data read by lines or whole, and a download
// abandoned by dl_flush.
#include "transfers/background_download.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transfer_testing.h"

using namespace grn::transfers;
using namespace transfertest;

namespace {

// Each test gets its own download, built with quick_options(). The ServedTest base is constructed
// before this member and destroyed after it, so the scripted server side outlives the download.
class BackgroundDownloadTest : public ::testing::Test, public ServedTest {
protected:
    // A status of zero or below means nothing is running: 0 after success, -1 after failure. It is
    // also 0 before the first download, so this only shows an end once dl_async has returned true.
    bool ended() { return eventually([&] { return download.dl_status() <= 0; }); }

    BackgroundDownload download{quick_options()};
};

// A running download has to report at least 1, because 0 already means ended. That is why no bytes
// of 1000, and even an unknown total of 0, give 1, while 500 of 1000 gives 50.
TEST(DownloadPercent, OneBeforeTheBodyHalfwayFiftyAtMostAHundred) {
    EXPECT_EQ(download_percent(0, 0), 1);
    EXPECT_EQ(download_percent(0, 1000), 1);
    EXPECT_EQ(download_percent(500, 1000), 50);
    EXPECT_EQ(download_percent(1000, 1000), 100);
    // 512 MiB is 536870912 bytes. Multiplied by 100 that is about 53.7 billion, far beyond 32
    // bits, so a percentage calculated in 32-bit arithmetic would come out wrong here.
    EXPECT_EQ(download_percent(std::size_t{512} << 20, std::size_t{512} << 20), 100);  // no overflow
}

TEST_F(BackgroundDownloadTest, ProgressRisesFromOneWhileTheHeaderArrivesToTheEnd) {
    const std::string body = binary_body(1000);
    // The first pause comes before the length is known, which holds the status at 1. The second
    // comes after 512 body bytes and holds it at a middle value long enough for the polling loop
    // to see it.
    server.push(scripted::Reply()
                    .send("HTTP/1.0 200 OK\r\n")
                    .pause(300)
                    .send("Content-Length: 1000\r\n\r\n" + body.substr(0, 512))
                    .pause(300)
                    .send(body.substr(512)));
    ASSERT_TRUE(download.dl_async("big.zip"));
    std::vector<int> seen;
    // The loop has to record the final status as well as the running ones. When the status drops
    // to 0 or below, the condition still lets it in because the last recorded value is positive;
    // the value is stored and the break ends the loop.
    for (int s = download.dl_status(); s > 0 || seen.empty() || seen.back() > 0; s = download.dl_status()) {
        // Only changes are stored, so thousands of equal polls collapse into a short sequence such
        // as 1, a middle percentage, 0.
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        if (s <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), 0);
    // Published per piece of 256 bytes: 512 of 1000 bytes while the server pauses.
    EXPECT_NE(std::find(seen.begin(), seen.end(), download_percent(512, 1000)), seen.end());
    // The last element is left out because the closing 0 is lower than the percentages before it.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end() - 1));
    EXPECT_EQ(download.dl_getall(), body);
}

TEST_F(BackgroundDownloadTest, OneDownloadAtATimeAndANewOneAfterEachWayOfEnding) {
    // The pause keeps "a" running while "b" is tried. Without it the first download could already
    // have ended and the second would be accepted.
    server.push(scripted::Reply().pause(300).send(ok_reply("first")));
    ASSERT_TRUE(download.dl_async("a"));
    EXPECT_FALSE(download.dl_async("b"));  // running: refused, nothing changes
    EXPECT_EQ(download.dl_status(), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(download.dl_status(), 0);
    EXPECT_EQ(download.dl_getall(), "first");

    server.push(scripted::Reply("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"));
    ASSERT_TRUE(download.dl_async("c"));  // after success
    ASSERT_TRUE(ended());
    EXPECT_EQ(download.dl_status(), -1);
    EXPECT_EQ(download.dl_getall(), "");  // the failure discarded the data

    server.push(scripted::Reply(ok_reply("third")));
    ASSERT_TRUE(download.dl_async("d"));  // after failure
    ASSERT_TRUE(ended());
    // Here "third" is thrown away unread, so the next start is made from the flushed state and not
    // from a finished download that still holds data.
    download.dl_flush();
    server.push(scripted::Reply(ok_reply("fourth")));
    ASSERT_TRUE(download.dl_async("e"));  // after dl_flush
    ASSERT_TRUE(ended());
    EXPECT_EQ(download.dl_getall(), "fourth");
    // Four requests for five calls: "b" is missing, which shows that a refused dl_async sends
    // nothing to the server.
    EXPECT_EQ(request_lines(4), (std::vector<std::string>{"GET /a HTTP/1.0", "GET /c HTTP/1.0",
                                                          "GET /d HTTP/1.0", "GET /e HTTP/1.0"}));
}

TEST_F(BackgroundDownloadTest, TheUpdateLoadersDownloadAsksInHttp11) {
    grn::http::Options loader = quick_options();
    loader.version = grn::http::kHttp11;
    // A second object is needed because the options are given at construction. It is polled
    // directly, since ended() watches the fixture's own download.
    BackgroundDownload update{loader};
    server.push(scripted::Reply(ok_reply("PK")));
    ASSERT_TRUE(update.dl_async("plugin/data/Gravelrunner.zip"));
    ASSERT_TRUE(eventually([&] { return update.dl_status() <= 0; }));
    EXPECT_EQ(update.dl_getall(), "PK");
    EXPECT_EQ(server.requests(1).at(0), "GET /plugin/data/Gravelrunner.zip HTTP/1.1\nHost: 127.0.0.1\n\n");
}

// The name becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
// underscores.
struct FailureCase {
    const char* name;
    std::string reply;
};

class DownloadFailures : public BackgroundDownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// A successful download comes first so that there is data to lose. Without it, the empty results
// at the end would also hold if a failure left earlier data in place.
TEST_P(DownloadFailures, EndMinusOneWithNoData) {
    server.push(scripted::Reply(ok_reply("older data")));
    ASSERT_TRUE(download.dl_async("old"));
    ASSERT_TRUE(ended());
    server.push(scripted::Reply(GetParam().reply));
    ASSERT_TRUE(download.dl_async("x"));
    ASSERT_TRUE(ended());
    EXPECT_EQ(download.dl_status(), -1);
    EXPECT_EQ(download.dl_line(), std::nullopt);
    EXPECT_EQ(download.dl_getall(), "");
}

// Each reply fails at a different stage: the first has a complete two-byte body but a status line
// that is not accepted, the second delivers 600 of 1000 announced bytes, and the third closes
// before any header.
INSTANTIATE_TEST_SUITE_P(
    Transfers, DownloadFailures,
    ::testing::Values(FailureCase{"RefusedStatusLine", "HTTP/1.1 200 ok\r\nContent-Length: 2\r\n\r\nno"},
                      FailureCase{"ShorterThanAnnounced", "HTTP/1.0 200 OK\nContent-Length: 1000\n\n" +
                                                              std::string(600, 'x')},
                      FailureCase{"ClosedWithoutAByte", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinesCase {
    const char* name;
    std::string data;
    // std::nullopt stands for both an empty line and the end of the data, so a case with an empty
    // line needs further calls to tell them apart.
    std::vector<std::optional<std::string>> lines;  // successive dl_line results
};

// GoogleTest prints parameters in its output; the name keeps it from dumping the raw bytes of the
// struct.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class DownloadLines : public BackgroundDownloadTest, public ::testing::WithParamInterface<LinesCase> {};

// Lines are read only after the download has ended, because dl_line gives nothing while one runs.
// The final dl_getall must return the whole data although the calls before it have moved the read
// position.
TEST_P(DownloadLines, LineByLineFromTheReadPosition) {
    const LinesCase& c = GetParam();
    server.push(scripted::Reply(ok_reply(c.data)));
    ASSERT_TRUE(download.dl_async("x"));
    ASSERT_TRUE(ended());
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(download.dl_line(), c.lines[i]) << "call " << i + 1;
    EXPECT_EQ(download.dl_getall(), c.data);  // the read position does not matter to it
}

const std::string k1500(1500, 'x');
const std::string k1024(1024, 'y');

// A line is handed out in pieces of at most 1024 bytes: 1500 gives 1024 and then 476. With exactly
// 1024 the newline goes with the piece, so the next call gives "next" and not an empty line. The
// zero-byte case passes its length of 5, since a plain literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Transfers, DownloadLines,
    ::testing::Values(
        // An empty line reads as nil, and the next call goes on after it.
        LinesCase{"CrKeptEmptyLineIsNil", "a\r\nb\n\nc", {"a\r", "b", std::nullopt, "c", std::nullopt}},
        LinesCase{"LongLineInPieces", k1500 + "\nend", {k1500.substr(0, 1024), k1500.substr(1024), "end"}},
        LinesCase{"LineOfExactly1024", k1024 + "\nnext", {k1024, "next", std::nullopt}},
        LinesCase{"ZeroBytesInALine", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
        LinesCase{"EmptyBody", "", {std::nullopt, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundDownloadTest, NoDataBeforeAnyDownloadAfterDlFlushAndWhileOneRuns) {
    EXPECT_EQ(download.dl_line(), std::nullopt);
    EXPECT_EQ(download.dl_getall(), "");
    EXPECT_EQ(download.dl_status(), 0);

    server.push(scripted::Reply(ok_reply("a\nb\n")));
    ASSERT_TRUE(download.dl_async("x"));
    ASSERT_TRUE(ended());
    EXPECT_EQ(download.dl_line(), "a");
    download.dl_flush();
    EXPECT_EQ(download.dl_line(), std::nullopt);
    EXPECT_EQ(download.dl_getall(), "");

    server.push(scripted::Reply(ok_reply("old")));
    ASSERT_TRUE(download.dl_async("x"));
    ASSERT_TRUE(ended());
    // "old" is still unread when "y" starts, and the pause keeps "y" running during the next two
    // checks. They show that a new start hides the earlier data at once, not only when the new
    // data is complete.
    server.push(scripted::Reply().pause(300).send(ok_reply("new")));
    ASSERT_TRUE(download.dl_async("y"));
    EXPECT_EQ(download.dl_line(), std::nullopt);
    EXPECT_EQ(download.dl_getall(), "");
    ASSERT_TRUE(ended());
    EXPECT_EQ(download.dl_getall(), "new");
}

TEST_F(BackgroundDownloadTest, DlFlushAbandonsARunningDownloadWhichThenWritesNothing) {
    server.push(scripted::Reply()
                    .send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'a'))
                    .pause(300)
                    .send(std::string(700, 'b')));
    ASSERT_TRUE(download.dl_async("x"));
    // A status above 1 proves that body bytes were counted. The server has sent 300 of 1000,
    // enough for one published piece of 256, so the flush hits a download in the middle of its
    // body.
    ASSERT_TRUE(eventually([&] { return download.dl_status() > 1; }));
    download.dl_flush();
    EXPECT_EQ(download.dl_status(), 0);
    ASSERT_EQ(server.requests(1).size(), 1u);  // the abandoned download has hung up
    // The status is checked again because the first check ran right after the flush. Anything the
    // abandoned download still wrote on its way out would show here.
    EXPECT_EQ(download.dl_status(), 0);
    EXPECT_EQ(download.dl_getall(), "");
    server.push(scripted::Reply(ok_reply("next")));
    // Refused only until the abandoned download has let go.
    ASSERT_TRUE(eventually([&] { return download.dl_async("y"); }));
    ASSERT_TRUE(ended());
    EXPECT_EQ(download.dl_getall(), "next");
}

TEST_F(BackgroundDownloadTest, StopEndsARunningDownloadAndNoneStartsAfterwards) {
    // The server never answers, so stop() has to end the download itself and cannot rely on the
    // reply arriving.
    server.push(scripted::Reply().hold());
    ASSERT_TRUE(download.dl_async("held"));
    download.stop();
    // After stop() the status stays positive, so a loop waiting for it to reach 0 or below would
    // not finish.
    EXPECT_EQ(download.dl_status(), 1);  // abandoned as it was: nothing more is written
    EXPECT_FALSE(download.dl_async("later"));
}

}  // namespace
