// The redirect files: read relative to the game folder (the current folder),
// the first of four names that opens wins, 255 bytes at most, verbatim.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "grn_config.h"
#include "http/exchange.h"
#include "http/server_address.h"
#include "scripted_server.h"

namespace fs = std::filesystem;
using namespace grn::http;

namespace {

// A fresh game folder as the current folder for each test.
class RedirectTest : public ::testing::Test {
protected:
    // The current folder and the server address belong to the whole process, so both are set here
    // and put back in TearDown. The address starts as "before" at port 1234, which differs from
    // the default port 80 and from every host the tests write, so a test can tell an untouched
    // address from one taken from a file.
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ =
            fs::temp_directory_path() /
            ("grn_redirect_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that broke off before TearDown may have left files here, and a leftover redirect
        // file would win over the one a test writes. The two subfolders must exist because an
        // ofstream does not create folders.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "grndata");
        fs::create_directories(folder_ / "plugins");
        fs::current_path(folder_);
        reset_server();
        set_server("before", 1234);
    }
    void TearDown() override {
        // Leave the folder before deleting it, since Windows refuses to remove a process's current
        // folder.
        fs::current_path(previous_);
        fs::remove_all(folder_);
        reset_server();
    }

    // `name` as the game knows it ("grndata\\redirect").
    static void write(const std::string& name, const std::string& bytes) {
        std::string path = name;
        // On Linux a backslash is an ordinary character in a file name, so "grndata\\redirect" has
        // to become "grndata/redirect" to land in the subfolder.
        for (char& c : path)
            if (c == '\\') c = '/';
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the code under test reads them. Opening it also truncates, so a second write replaces
        // the first.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path previous_;
    fs::path folder_;
};

}  // namespace

TEST(ServerAddress, DefaultIsTheConfiguredHostAtPort80) {
    reset_server();
    EXPECT_EQ(server_address().host, grn::config::host);
    EXPECT_EQ(server_address().port, 80);
    set_server("other", 8080);
    EXPECT_EQ(server_address().host, "other");
    EXPECT_EQ(server_address().port, 8080);
    reset_server();
}

TEST_F(RedirectTest, WithoutAFileTheAddressStays) {
    EXPECT_FALSE(apply_redirect_files());
    EXPECT_EQ(server_address().host, "before");
    EXPECT_EQ(server_address().port, 1234);
}

TEST_F(RedirectTest, EachOfTheFourNamesIsReadAndResetsThePort) {
    for (const char* name : kRedirectFiles) {
        SCOPED_TRACE(name);
        // Set again on each pass, so the host and port 80 checked below must come from this pass's
        // file.
        set_server("before", 1234);
        write(name, "service.test");
        EXPECT_TRUE(apply_redirect_files());
        EXPECT_EQ(server_address().host, "service.test");
        EXPECT_EQ(server_address().port, 80);
        std::string path = name;
        for (char& c : path)
            if (c == '\\') c = '/';
        // Without the removal an earlier name would win on the next pass, and as the content is
        // the same the test would pass without reading the later file.
        fs::remove(path);
    }
}

TEST_F(RedirectTest, OnlyTheFirstFileInOrderIsRead) {
    write("plugins\\redirect.txt", "fourth");
    write("plugins\\redirect", "third");
    write("grndata\\redirect.txt", "second");
    EXPECT_TRUE(apply_redirect_files());
    EXPECT_EQ(server_address().host, "second");
    write("grndata\\redirect", "first");
    EXPECT_TRUE(apply_redirect_files());
    EXPECT_EQ(server_address().host, "first");
}

TEST_F(RedirectTest, TheHostIsTheFileVerbatimUpTo255BytesAndTheFirstNul) {
    struct Row {
        std::string file, host;
    };
    // The limit counts before the NUL matters: in the last long row the NUL is byte 256 and is
    // never reached. An empty file still counts as found and gives an empty host.
    const Row rows[] = {
        {"service.test\r\n", "service.test\r\n"},
        {" padded ", " padded "},
        {std::string(300, 'h'), std::string(255, 'h')},
        {std::string(255, 'h'), std::string(255, 'h')},
        {std::string("abc\0def", 7), "abc"},
        {std::string(255, 'h') + std::string("\0", 1), std::string(255, 'h')},
        {"", ""},
    };
    for (const Row& row : rows) {
        write("grndata\\redirect", row.file);
        EXPECT_TRUE(apply_redirect_files());
        EXPECT_EQ(server_address().host, row.host) << "file of " << row.file.size() << " bytes";
        EXPECT_EQ(redirect_host(row.file), row.host) << "file of " << row.file.size() << " bytes";
    }
}

TEST_F(RedirectTest, ALineBreakAfterTheHostMakesEveryExchangeFail) {
    scripted::Server server;
    ASSERT_TRUE(server.ok());
    server.push(scripted::Reply("HTTP/1.0 200 OK\nContent-Length: 2\n\nok"));
    Options o;
    o.timeouts = Timeouts{5'000, 5'000, 5'000};
    const Request version{false, "plugin/data/gravelrunner.ver", ""};

    // The port always becomes 80; point it at the test server by hand.
    write("grndata\\redirect", "127.0.0.1\n");
    ASSERT_TRUE(apply_redirect_files());
    set_server(server_address().host, server.port());
    // The server is listening with a reply queued, so the line break in the host is the only
    // difference from the exchange below that succeeds.
    EXPECT_FALSE(fetch_sized(version, o).ok);

    write("grndata\\redirect", "127.0.0.1");
    ASSERT_TRUE(apply_redirect_files());
    set_server(server_address().host, server.port());
    SizedReply r = fetch_sized(version, o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "ok");
}
