// The network functions as scripts see them: registration order, argument
// errors that start nothing, exact-length texts, and network failures that
// show only as results.
#include "transfers/transfers_lua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_state.h"
#include "transfer_testing.h"
#include "transfers/background_download.h"
#include "transfers/post_channel.h"
#include "transfers/request_queue.h"

using namespace grn::transfers;
using namespace transfertest;

namespace {

// The script functions work on the objects behind request_queue(), background_download() and
// post_channel(), which outlive a single test. Ids therefore carry on from test to test, and the
// tests compare with issued() or use the returned id instead of expecting 1.
class TransfersLuaTest : public ::testing::Test, public ServedTest {
protected:
    // download2 is bound by hand because these tests call it as a global, and it is not among the
    // names the registration test expects from register_network.
    TransfersLuaTest() {
        register_network(script.get());
        lua_pushcfunction(script.get(), l_download2);
        lua_setglobal(script.get(), "download2");
    }

    bindtest::Outcome run(const std::string& code) { return script.run(code); }

    bindtest::ScriptState script;
};

TEST(TransfersLuaRegistration, TheConstantsAndEveryFunctionAreGlobals) {
    bindtest::ScriptState script;
    register_network(script.get());
    // Collecting the type of each name lets one run check all 13 without calling them. A name that
    // is not registered shows up as "nil" at its place in the joined text.
    const bindtest::Outcome out = script.run(
        "local kinds = {}\n"
        "for _, name in ipairs({'set_server', 'send_get', 'send_post', 'get_status', 'receive_line',\n"
        "    'receive_flush', 'dl2file', 'dl_status', 'dl_line', 'dl_getall', 'dl_async', 'dl_flush',\n"
        "    'receive'}) do kinds[#kinds + 1] = type(_G[name]) end\n"
        "return NET_PENDING, NET_DONE, NET_ERROR, table.concat(kinds, ' ')");
    ASSERT_TRUE(out.ok) << out.error;
    std::string functions = "function";
    // The text starts with one "function", and twelve more make the 13 names listed in the script.
    for (int i = 1; i < 13; ++i) functions += " function";
    EXPECT_EQ(out.values, (std::vector<std::string>{"1", "0", "-1", functions}));
}

struct ArgCase {
    const char* code;
    const char* function;
};

// Shows the script text of a failing case, which says more than the two pointers in the struct.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.code; }

class ArgumentErrors : public TransfersLuaTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentErrors, RaiseTheBindingErrorAndStartNothing) {
    // The count is taken before the call and compared after it, since earlier tests may already
    // have issued requests on the same queue.
    const int issued = request_queue().issued();
    const bindtest::Outcome out = run(GetParam().code);
    ASSERT_FALSE(out.ok);
    const std::string message = std::string("error in function '") + GetParam().function + "'.";
    EXPECT_NE(out.error.find(message), std::string::npos) << out.error;
    EXPECT_EQ(request_queue().issued(), issued);
    EXPECT_EQ(server.requests(1, 100).size(), 0u);  // no exchange of any kind began
}

// The cases cover too few arguments, too many, and wrong types. get_status('one') fails because
// the text is no number, while get_status('1') is accepted in the test below. Cases are named by
// index because the script texts contain characters that a test name may not have.
INSTANTIATE_TEST_SUITE_P(
    Transfers, ArgumentErrors,
    ::testing::Values(ArgCase{"set_server('h')", "set_server"}, ArgCase{"set_server('h', 80, 1)", "set_server"},
                      ArgCase{"set_server({}, 80)", "set_server"}, ArgCase{"send_get({})", "send_get"},
                      ArgCase{"send_get()", "send_get"}, ArgCase{"send_get('a', 'b')", "send_get"},
                      ArgCase{"send_post('a')", "send_post"}, ArgCase{"send_post('a', {})", "send_post"},
                      ArgCase{"get_status('one')", "get_status"}, ArgCase{"get_status()", "get_status"},
                      ArgCase{"receive_line(1)", "receive_line"}, ArgCase{"receive_flush(1)", "receive_flush"},
                      ArgCase{"dl2file('a')", "dl2file"}, ArgCase{"dl2file('a', true)", "dl2file"},
                      ArgCase{"dl_status(1)", "dl_status"}, ArgCase{"dl_line(1)", "dl_line"},
                      ArgCase{"dl_getall(1, 2)", "dl_getall"}, ArgCase{"dl_async(true)", "dl_async"},
                      ArgCase{"dl_async()", "dl_async"}, ArgCase{"dl_flush(1)", "dl_flush"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(TransfersLuaTest, ArgumentsTheFunctionsAcceptBesidesTheUsualOnes) {
    // Lua cuts each call in a list, except the last, to exactly one value, so values[3] is
    // receive('x') and values[8] is the last type. type() raises an error when it gets no
    // argument, so "nil" there means that receive_line returns an explicit nil.
    const bindtest::Outcome out = run(
        "return get_status('1'), get_status(1, 'more'), receive(), receive('x'), dl_getall({}),\n"
        "       download2(), download2({}), dl_line(), type(receive_line())");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.values[3], "");
    EXPECT_EQ(out.values[4], "");
    EXPECT_EQ(out.values[5], "");
    EXPECT_EQ(out.values[6], "");
    EXPECT_EQ(out.values[7], "nil");
    EXPECT_EQ(out.values[8], "nil");
    EXPECT_EQ(server.requests(1, 100).size(), 0u);  // download2 without a path fetches nothing
}

TEST_F(TransfersLuaTest, SetServerReplacesHostAndPort) {
    // This replaces the address the fixture set for the whole process. The ServedTest destructor
    // resets it, so the next test is not affected.
    ASSERT_TRUE(run("set_server('service.example', 8080)").ok);
    EXPECT_EQ(grn::http::server_address().host, "service.example");
    EXPECT_EQ(grn::http::server_address().port, 8080);
}

TEST_F(TransfersLuaTest, ReplyBodiesReachTheScriptWithTheirExactLength) {
    const std::string body = binary_body(3000);
    server.push(scripted::Reply(ok_reply(body)));
    // This reply has bare line feeds and no Content-Length, so its header must be recognised
    // without carriage returns and its body ends where the connection closes.
    server.push(scripted::Reply("HTTP/1.0 200 OK\n\n" + body));
    const bindtest::Outcome issued = run("id = send_get('x'); return id");
    ASSERT_TRUE(issued.ok) << issued.error;
    const int id = std::stoi(issued.values[0]);
    // The first reply must be taken by 'x' before download2 connects, or the two requests could
    // swap replies. The id is a global in the script, so the next run can still use it.
    ASSERT_TRUE(eventually([&] { return request_queue().get_status(id) <= kDone; }));

    // Weighting each byte by its position catches bytes that were moved as well as changed ones.
    // The body starts 0, 7, 14, which adds 0 * 1 + 7 * 2 + 14 * 3 = 56.
    const bindtest::Outcome got = run(
        "local a = receive(id); local b = download2('y')\n"
        "local function sum(s) local n = 0 for i = 1, #s do n = n + s:byte(i) * i end return n end\n"
        "return #a, sum(a), #b, sum(b), get_status(id)");
    ASSERT_TRUE(got.ok) << got.error;
    long long expected = 0;
    // The cast matters where char is signed: s:byte gives 0 to 255, and a negative value here
    // would spoil the sum.
    for (std::size_t i = 0; i < body.size(); ++i) expected += static_cast<unsigned char>(body[i]) * (long long)(i + 1);
    EXPECT_EQ(got.values, (std::vector<std::string>{"3000", std::to_string(expected), "3000",
                                                    std::to_string(expected), "3"}));
}

TEST_F(TransfersLuaTest, NetworkFailuresAreResultsNeverScriptErrors) {
    int closed_port = 0;
    {
        platform::net::Listener probe;
        ASSERT_TRUE(probe.open_loopback(0));
        closed_port = probe.port();
    }
    const bindtest::Outcome started = run("set_server('127.0.0.1', " + std::to_string(closed_port) +
                                          ")\n"
                                          "id = send_get('x')\n"
                                          "return dl_async('y'), send_post('z', 'body'), dl2file('w', 'f.bin'),\n"
                                          "       download2('v')");
    ASSERT_TRUE(started.ok) << started.error;
    // dl_async and send_post report only that they started, so they succeed even with a closed
    // port. dl2file and download2 give their outcome at once, false and an empty text.
    EXPECT_EQ(started.values, (std::vector<std::string>{"true", "1", "false", ""}));
    // All three background transfers must have ended before their results are read. The newest id
    // in the queue is the one this script issued.
    ASSERT_TRUE(eventually([] {
        return background_download().dl_status() <= 0 && post_channel().post_state() <= 0 &&
               request_queue().get_status(request_queue().issued()) <= kDone;
    }));
    const bindtest::Outcome ended =
        run("return get_status(id), receive(id), dl_status(), dl_getall(), type(dl_line()), type(receive_line())");
    ASSERT_TRUE(ended.ok) << ended.error;
    EXPECT_EQ(ended.values, (std::vector<std::string>{"-1", "", "-1", "", "nil", "nil"}));
    ASSERT_TRUE(run("dl_flush(); receive_flush()").ok);
}

}  // namespace
