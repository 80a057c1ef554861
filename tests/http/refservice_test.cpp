// The reference service, run in-process on a free port and asked with the
// plug-in's own exchange.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database.h"
#include "http/exchange.h"
#include "hash/md5.h"
#include "hash/signing.h"
#include "http/server_address.h"
#include "message.h"
#include "options.h"
#include "service.h"

namespace fs = std::filesystem;

namespace {

// Runs the service inside the test process and checks its replies through the exchange functions
// of grn::http. Tests using the fixture start the service on a port known only afterwards, and
// point the process-wide server address at it; tear-down stops the service and resets that address
// so later tests don't inherit it. The option and message tests call the parsers and the
// serializer directly and need no socket. The login tests compute their signatures with the
// grn::hash functions, so both sides must agree on key and signed text.
const grn::http::Request kVersionFile{false, "plugin/data/gravelrunner.ver", ""};

class RefService : public ::testing::Test {
protected:
    // A failed ASSERT returns from this function only, so the calling test carries on after it.
    // The address is set last because the port exists only once the service has started.
    void start(refservice::Options options = {}) {
        std::string error;
        ASSERT_TRUE(service_.start(options, error)) << error;
        ASSERT_GT(service_.port(), 0);
        grn::http::set_server("127.0.0.1", service_.port());
    }
    // Also runs after a test that stopped the service itself or whose start was refused, so stop()
    // has to bear being called then.
    void TearDown() override {
        service_.stop();
        grn::http::reset_server();
    }

    refservice::Service service_;
};

}  // namespace

TEST_F(RefService, ServesTheVersionFileWithItsLength) {
    start();
    grn::http::SizedReply r = grn::http::fetch_sized(kVersionFile);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "0.40.1460");
}

TEST_F(RefService, ServesTheVersionItWasGiven) {
    refservice::Options options;
    options.version = "0.41.0";
    start(options);
    EXPECT_EQ(grn::http::fetch_sized(kVersionFile).body, "0.41.0");
}

TEST_F(RefService, AnswersAnUnknownPathWith404AndClosesAfterEachReply) {
    start();
    EXPECT_FALSE(grn::http::fetch_sized(grn::http::Request{false, "no/such/file", ""}).ok);
    std::vector<std::string> lines;
    // Unlike fetch_sized, fetch_lines reports success on a 404 and passes on the status line as
    // the first line, which lets the test read the status.
    EXPECT_TRUE(grn::http::fetch_lines(grn::http::Request{false, "no/such/file", ""},
                                       [&](std::string_view line) { lines.emplace_back(line); }));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "HTTP/1.0 404 Not Found");
    // The version file by POST is not a known request either.
    EXPECT_FALSE(grn::http::fetch_whole(grn::http::Request{true, kVersionFile.path, "x"}).ok);
}

TEST_F(RefService, CreatesItsDatabaseWithTheSchemaAndOpensItAgain) {
    const fs::path db = fs::temp_directory_path() / "grn_refservice_test.db";
    // A file left by an aborted run would be opened rather than created, and the creation would go
    // untested.
    fs::remove(db);
    refservice::Options options;
    options.db = db.string();
    start(options);
    service_.stop();
    ASSERT_TRUE(fs::exists(db));

    refservice::Database again;
    std::string error;
    ASSERT_TRUE(again.open(db.string(), error)) << error;
    EXPECT_EQ(again.schema_version(), refservice::Database::latest_schema_version());
    start(options);  // an existing file is taken as it is
    EXPECT_TRUE(grn::http::fetch_sized(kVersionFile).ok);
    service_.stop();
    fs::remove(db);
}

TEST_F(RefService, RefusesToStartOnAMissingConfigFile) {
    refservice::Options options;
    options.config = "/nonexistent/service.conf";
    std::string error;
    // Calls the service directly, because the fixture's start() asserts success.
    EXPECT_FALSE(service_.start(options, error));
    EXPECT_NE(error.find("/nonexistent/service.conf"), std::string::npos);
}

TEST(RefServiceOptions, ReadsEveryOptionAndRejectsWhatItDoesNotKnow) {
    refservice::Options o;
    std::string error;
    const char* good[] = {"refservice",  "--port",         "8080",     "--db",   "x.db",
                          "--version",   "1.2.3",          "--config", "c.conf", "--loader-files",
                          "rel/service", "--drop-uploads", "2"};
    ASSERT_TRUE(refservice::parse_options(13, good, o, error)) << error;
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(o.db, "x.db");
    EXPECT_EQ(o.version, "1.2.3");
    EXPECT_EQ(o.config, "c.conf");
    EXPECT_EQ(o.loader_files, "rel/service");
    EXPECT_EQ(o.drop_uploads, 2);

    const std::vector<std::vector<const char*>> bad = {
        {"refservice", "--port"},       {"refservice", "--port", "x"},    {"refservice", "--port", "70000"},
        {"refservice", "--port", "-1"}, {"refservice", "--verbose", "1"}, {"refservice", "--loader-files"},
        {"refservice", "--drop-uploads", "x"}, {"refservice", "--drop-uploads", "-1"},
    };
    for (const auto& args : bad) {
        refservice::Options ignored;
        EXPECT_FALSE(refservice::parse_options(static_cast<int>(args.size()), args.data(), ignored, error))
            << args[1];
    }
}

TEST(RefServiceMessages, ParsesRequestsAsThePlugInsSendThem) {
    // Lines end in a bare LF here and no blank line closes the head. The target loses its leading
    // slash, and in the query both %20 and + decode to a space.
    auto r = refservice::parse_head("GET /rally.php?a=1&b=x%20y+z HTTP/1.0\nHost: svc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->target, "rally.php?a=1&b=x%20y+z");
    EXPECT_EQ(r->path, "rally.php");
    // Header names match regardless of case: the request wrote "Host".
    EXPECT_EQ(r->header("host"), "svc");
    auto q = refservice::parse_query(r->query);
    EXPECT_EQ(q["a"], "1");
    EXPECT_EQ(q["b"], "x y z");

    // With CRLF endings the CR must not stay on the version or the header value.
    auto crlf = refservice::parse_head("POST /login.php HTTP/1.1\r\nHost: svc\r\n");
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->version, "HTTP/1.1");
    EXPECT_EQ(crlf->header("Host"), "svc");

    // Refused are an empty head, a method alone, a target without its slash, a protocol other than
    // HTTP, and a missing version.
    for (const char* bad : {"", "GET", "GET rally.php HTTP/1.0", "GET / FTP/1.0", "GET /x"})
        EXPECT_FALSE(refservice::parse_head(bad)) << bad;
}

TEST(RefServiceMessages, ARefusalIsAReplyWhoseFirstLineIsZeroAndTheMessage) {
    // A refusal travels with status 200; only the leading "0 " of the body marks it. The length 17
    // is 2 for "0 ", 14 for the message and 1 for the newline.
    EXPECT_EQ(refservice::serialize(refservice::refusal("Wrong password")),
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n\r\n0 Wrong password\n");
}

namespace {

// A login path as the plug-in builds it: signed with the password key.
std::string signed_login(const std::string& name, const std::string& password, const std::string& build = "1460") {
    // The digest covers everything before "&_h=" and is keyed with the MD5 hex of the password.
    // The name goes in as given, so callers must percent-encode it themselves.
    const std::string path = "plugin/" + build + "/login.php?name=" + name;
    grn::hash::Md5 md5;
    return path + "&_h=" + grn::hash::keyed_digest(md5, path.c_str(), grn::hash::md5_hex(password).c_str());
}

// The marker keeps a failed exchange apart from a refusal, which is a successful reply starting
// with "0 ".
std::string fetch(const std::string& path) {
    auto reply = grn::http::fetch_whole({false, path, ""});
    return reply.ok ? reply.body.join() : "<failed>";
}

}  // namespace

TEST_F(RefService, LoginWithTheRightPasswordKeyHandsOutASessionAsTheLastLine) {
    start();
    const std::string reply = fetch(signed_login("demo", "rally"));
    ASSERT_NE(reply, "<failed>");
    // The search starts before the final newline, so it finds the one that ends the previous line.
    // For "a\nsid=x\n", size 8, last is 1 and the session is the 5 characters from index 2.
    const std::size_t last = reply.find_last_of('\n', reply.size() - 2);
    const std::string session = reply.substr(last + 1, reply.size() - last - 2);
    EXPECT_EQ(session.rfind("sid=", 0), 0u) << reply;
    // Four characters of "sid=" and 32 of the identifier.
    EXPECT_EQ(session.size(), 36u) << reply;
    // Each login its own session.
    EXPECT_NE(fetch(signed_login("demo", "rally")), reply);
}

TEST_F(RefService, LoginIsRefusedUnlessTheSignatureHolds) {
    start();
    // Its signature is reused below for the name demo2, where it must not fit because the name is
    // part of the signed text.
    const std::string good = signed_login("demo", "rally");
    const struct {
        const char* why;
        std::string path;
    } cases[] = {
        {"wrong password", signed_login("demo", "wrong")},
        {"unknown player", signed_login("nobody", "rally")},
        {"no signature", "plugin/1460/login.php?name=demo"},
        {"signature of another name", "plugin/1460/login.php?name=demo2" + good.substr(good.find("&_h="))},
        {"name spliced into SQL", signed_login("demo'%20OR%20'1'='1", "rally")},
    };
    for (const auto& c : cases) EXPECT_EQ(fetch(c.path).substr(0, 2), "0 ") << c.why;
}

TEST_F(RefService, ServesTheFourCarCataloguesUnsignedAsJsonArrays) {
    start();
    const struct {
        const char* name;
        const char* record;
        std::size_t records;
    } cases[] = {
        {"cars", "{\"id\":3,\"name\":\"Mitsubishi Lancer Evo VII\",\"path\":\"m_lancer\",\"carmodel_id\":3,\"box\":1264}", 8},
        {"carmodels", "{\"id\":5,\"name\":\"Subaru Impreza 2003\",\"path\":\"IMPREZA03\",\"filename\":\"impreza03\"", 8},
        {"cargroups", "{\"id\":1,\"name\":\"Default\"}", 1},
        {"car_group_map", "{\"group_id\":1,\"car_id\":7}", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grn::http::SizedReply r = grn::http::fetch_sized(
            grn::http::Request{false, std::string("plugin/1460/") + c.name + ".php", ""});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.body.front(), '[');
        EXPECT_EQ(r.body.back(), ']');
        EXPECT_NE(r.body.find(c.record), std::string::npos) << r.body;
        std::size_t records = 0;
        // Adds one per opening brace, which equals the number of records while the objects are
        // flat and no text in them holds a brace.
        for (char ch : r.body) records += ch == '{';
        EXPECT_EQ(records, c.records);
    }
    EXPECT_FALSE(grn::http::fetch_sized(grn::http::Request{false, "plugin/1460/nothing.php", ""}).ok);
}
