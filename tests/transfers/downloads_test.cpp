// The synchronous downloads against a scripted server: dl2file writes a
// complete body or leaves the file alone; download2 hands out the body as
// text, whatever part of it arrived.
#include "transfers/downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/fs.h"
#include "transfer_testing.h"

using namespace grn::transfers;
using namespace transfertest;
namespace fs = std::filesystem;

namespace {

// A Windows path of the game folder as this system names it.
fs::path local(std::string path) {
    // Backslashes become the separator of the running system: "grndata\\a\\x.zip" turns into
    // grndata/a/x.zip on Linux and stays as it is on Windows.
    for (char& c : path)
        if (c == '\\') c = static_cast<char>(fs::path::preferred_separator);
    return fs::path(path);
}

// A file that cannot be opened gives std::nullopt, an empty one gives an empty string, so the
// tests can tell "not there" from "there but empty". Binary mode keeps line ends and zero bytes
// unchanged.
std::optional<std::string> content(const std::string& path) {
    std::ifstream in(local(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write(const std::string& path, const std::string& bytes) {
    // A bare name such as "x.zip" has no parent, and create_directories must not be given an empty
    // path.
    if (local(path).has_parent_path()) fs::create_directories(local(path).parent_path());
    std::ofstream(local(path), std::ios::binary) << bytes;
}

// Each test in a fresh game folder of its own.
class DownloadTest : public ::testing::Test, public ServedTest {
protected:
    // The downloads are given relative paths, so the process's current folder is moved into the
    // new one. The counter starts at 0 in each run, so a folder of the same name may remain from
    // an earlier run and is removed first.
    DownloadTest() {
        folder_ = fs::temp_directory_path() / ("grn-transfers-" + std::to_string(counter_++));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }
    ~DownloadTest() override {
        // Leave the folder before deleting it, since Windows does not remove a current directory.
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Every file left in the game folder, for "nothing partial stays behind".
    std::vector<std::string> files() const {
        // Only regular files are listed, at any depth. Folders created on the way to a target do
        // not count.
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder_))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        return names;
    }

private:
    static inline int counter_ = 0;
    fs::path folder_, previous_;
};

// In both optional fields std::nullopt means that there is no file, which differs from a file with
// empty content.
struct FileCase {
    const char* name;
    std::string reply;
    std::string file;                     // as the script names it
    std::optional<std::string> existing;  // the file before
    bool result;
    std::optional<std::string> after;  // the file after
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class FileDownloads : public DownloadTest, public ::testing::WithParamInterface<FileCase> {};

// The content check alone would miss a leftover under another name. Counting all files catches it:
// one is expected if the target should exist, otherwise none.
TEST_P(FileDownloads, TheFileHoldsACompleteBodyOrStaysAsItWas) {
    const FileCase& c = GetParam();
    if (c.existing) write(c.file, *c.existing);
    server.push(scripted::Reply(c.reply));
    EXPECT_EQ(dl2file("plugin/data/x.zip", c.file, quick_options()), c.result);
    EXPECT_EQ(content(c.file), c.after);
    EXPECT_EQ(files().size(), c.after ? 1u : 0u) << "no partial file stays behind";
}

// A true result does not imply that a file was written: without a recognised Content-Length the
// four bytes "body" are ignored, the old file stays and the call still succeeds. The header name
// is matched with its case, so content-length counts as missing. A body of 600 bytes where 1000
// were announced is a failure.
INSTANTIATE_TEST_SUITE_P(
    Transfers, FileDownloads,
    ::testing::Values(
        FileCase{"ReplacesAnExistingFile", ok_reply("new"), "grndata\\x.zip", "old file", true, "new"},
        FileCase{"CreatesMissingFolders", ok_reply("deep"), "grndata\\a\\b\\x.zip", std::nullopt, true, "deep"},
        FileCase{"KeepsZeroBytes", ok_reply(binary_body(70000)), "x.bin", std::nullopt, true,
                 binary_body(70000)},
        // An empty body is success without touching the file.
        FileCase{"NoContentLength", "HTTP/1.0 200 OK\r\n\r\nbody", "x.zip", "old", true, "old"},
        FileCase{"ZeroContentLength", ok_reply(""), "x.zip", std::nullopt, true, std::nullopt},
        FileCase{"LowerCaseLengthIsNoLength", "HTTP/1.0 200 OK\r\ncontent-length: 4\r\n\r\nbody", "x.zip",
                 "old", true, "old"},
        // Failures write nothing.
        FileCase{"NotFound", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", "x.zip", "old", false,
                 "old"},
        FileCase{"ShorterThanAnnounced", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + binary_body(600),
                 "x.zip", "old", false, "old"},
        FileCase{"ClosedWithoutAByte", "", "x.zip", "old", false, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AFileThatCannotBeWrittenIsAFailure) {
    // The reply itself is complete, so the failure can only come from writing. The folder must
    // survive, and since files() skips folders, an empty list means that no partial file was left
    // either.
    fs::create_directories(local("grndata\\taken"));  // a folder where the file should go
    server.push(scripted::Reply(ok_reply("body")));
    EXPECT_FALSE(dl2file("x", "grndata\\taken", quick_options()));
    EXPECT_TRUE(fs::is_directory(local("grndata\\taken")));
    EXPECT_TRUE(files().empty());
}

TEST_F(DownloadTest, AReadOnlyFileIsNotReplaced) {
    write("grndata\\kept.zip", "old");
    ASSERT_TRUE(platform::fs::set_read_only("grndata\\kept.zip", true));
    server.push(scripted::Reply(ok_reply("new")));
    EXPECT_FALSE(dl2file("x", "grndata\\kept.zip", quick_options()));
    EXPECT_EQ(content("grndata\\kept.zip"), "old");
    // One file means that the new body was not left beside the protected one under another name.
    EXPECT_EQ(files().size(), 1u);
    // The flag is cleared so that the destructor can remove the file on systems that refuse to
    // delete read-only files.
    platform::fs::set_read_only("grndata\\kept.zip", false);
}

// Both functions are given a path without a leading slash and send it with one. The request lines
// end in a bare newline, and the blank line closes the header.
TEST_F(DownloadTest, TheRequestIsAPlainGetOfThePath) {
    server.push(scripted::Reply(ok_reply("b")));
    ASSERT_TRUE(dl2file("plugin/data/physics/a.zip", "a.zip", quick_options()));
    // This reply has no Content-Length. dl2file would write nothing for it, whereas download2
    // returns the body anyway.
    server.push(scripted::Reply("HTTP/1.0 200 OK\r\n\r\nb"));
    ASSERT_EQ(download2("cars", quick_options()), "b");
    const auto requests = server.requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /plugin/data/physics/a.zip HTTP/1.0\nHost: 127.0.0.1\n\n");
    EXPECT_EQ(requests[1], "GET /cars HTTP/1.0\nHost: 127.0.0.1\n\n");
}

struct TextCase {
    const char* name;
    // A whole Reply is kept here, not just its text, because one case has to hold the connection
    // open after sending.
    scripted::Reply reply;
    std::string body;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextDownloads : public DownloadTest, public ::testing::WithParamInterface<TextCase> {};

// download2 has no separate failure result: a refused status line and a connection closed without
// a byte both give an empty string, the same as an empty body would.
TEST_P(TextDownloads, TheBodyAsFarAsItCame) {
    server.push(GetParam().reply);
    grn::http::Options o = quick_options();
    // In the stalled case the server keeps the connection open, so this limit is what ends the
    // read, after half a second without data.
    o.timeouts.read_ms = 500;
    EXPECT_EQ(download2("x", o), GetParam().body);
}

// The announced length is not used to cut or to check the body: with Content-Length 2 all four
// bytes of "abcd" come back. In the stalled case the 3000 bytes received before the timeout are
// returned, where dl2file would reject an incomplete body.
INSTANTIATE_TEST_SUITE_P(
    Transfers, TextDownloads,
    ::testing::Values(
        TextCase{"Whole", scripted::Reply("HTTP/1.1 200 OK\r\nServer: x\r\n\r\nline 1\nline 2\n"),
                 "line 1\nline 2\n"},
        TextCase{"ZeroBytesKept", scripted::Reply("HTTP/1.0 200 OK\n\n" + binary_body(5000)), binary_body(5000)},
        TextCase{"ContentLengthNotConsulted", scripted::Reply("HTTP/1.0 200 OK\nContent-Length: 2\n\nabcd"),
                 "abcd"},
        TextCase{"RefusedStatusLine", scripted::Reply("HTTP/1.0 404 Not Found\n\nnope"), ""},
        TextCase{"ClosedWithoutAByte", scripted::Reply(""), ""},
        TextCase{"StalledInTheBodyKeepsWhatCame",
                 scripted::Reply().send("HTTP/1.0 200 OK\n\n" + binary_body(3000)).hold(), binary_body(3000)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
