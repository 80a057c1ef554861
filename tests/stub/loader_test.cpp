// The update loader as the game meets it: the test build of GRNstub loaded by
// the test host, a game folder of its own as the current folder, the service
// played by the scripted server, and the real progress dialog on the test
// display, watched and answered from another thread.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialog_ids.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/progress_dialog.h"
#include "platform/test_files.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "scripted_server.h"
#include "update_test_key.h"
#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::files_below;

constexpr char kTitle[] = "Please Wait..";
constexpr int kTextControl = 1002;
constexpr char kFailureMessage[] =
    "Unable to locate or open the Gravelrunner plugin. Server or connection may be down.";
constexpr char kFakeName[] = "fake main plug-in";

std::string sign_with(const unsigned char (&seed)[32], const std::string& data) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return {};
    return signature;
}

// Signed with the private half of this build's test key, which
// GRNstub-test.dll verifies with (cmake/update-test-key.cmake).
std::string sign(const std::string& data) { return sign_with(grn::testkey::private_seed, data); }

// The same signature with S + L in place of S (L the order of the base
// point): the curve equation still holds, so only a verifier that insists on
// S < L turns it down, and a lax one would accept two signatures per package.
std::string with_s_plus_order(std::string signature) {
    constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    for (std::size_t i = 0; i < sizeof kOrder; ++i) {
        const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + kOrder[i] + carry;
        signature[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return signature;
}

const std::string& fake_main() {
    static const std::string bytes = platform::testing::file_bytes(platform::executable_dir() + "fake_main.dll");
    return bytes;
}

scripted::Reply ok(const std::string& body) {
    return scripted::Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body);
}
scripted::Reply not_found() { return scripted::Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }

// The first line of each request, up to its LF.
std::vector<std::string> request_lines(const std::vector<std::string>& requests) {
    std::vector<std::string> lines;
    for (const auto& r : requests) lines.push_back(r.substr(0, r.find('\n')));
    return lines;
}

std::string get(const std::string& path) { return "GET /" + path + " HTTP/1.1"; }
const std::string kZip = "plugin/data/Gravelrunner.zip";
const std::string kDll = "plugin/data/Gravelrunner.dll";

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fake_main().empty());
        ASSERT_TRUE(server.ok());
        static int counter = 0;
        game = fs::temp_directory_path() / ("grn-stub-game-" + std::to_string(counter++));
        fs::remove_all(game);
        fs::create_directories(game);
        previous = fs::current_path();
        fs::current_path(game);
    }
    void TearDown() override {
        host.reset();
        fs::current_path(previous);
        std::error_code ec;
        fs::remove_all(game, ec);
    }

    // Loads the loader with its exchanges pointed at `port` of loopback.
    void load(int port, std::uint8_t buildByte = rbr::addr::kSupportedBuildByte) {
        host = std::make_unique<testhost::PluginHost>(buildByte,
                                                      platform::executable_dir() + "GRNstub-test.dll");
        ASSERT_TRUE(host->loaded()) << host->load_error();
        auto set_server =
            reinterpret_cast<void (*)(const char*, int)>(host->module().symbol("grn_stub_set_server"));
        ASSERT_NE(set_server, nullptr);
        set_server("127.0.0.1", port);
    }

    void put_main_plugin() {
        fs::create_directories(game / "grndata");
        std::ofstream(game / "grndata" / "Gravelrunner.dll", std::ios::binary) << fake_main();
    }

    // A port on loopback where nobody listens.
    static int closed_port() {
        scripted::Server gone;
        return gone.port();
    }

    scripted::Server server;
    fs::path game, previous;
    std::unique_ptr<testhost::PluginHost> host;
};

TEST_F(LoaderTest, PresentMainPluginIsReturnedWithoutDialogOrDownload) {
    put_main_plugin();
    load(closed_port());
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    platform::testing::MessageBoxWatcher boxes;
    void* object = host->create();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_EQ(dialogs.shown(), 0);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(LoaderTest, MissingMainPluginIsDownloadedVerifiedUnpackedAndReturned) {
    const std::string zip = demo::build_zip({{"Gravelrunner.dll", fake_main()}, {"readme.txt", "notes"}});
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    // The body waits until the watcher has read the dialog's text (or 20 s
    // have passed), however slow the machine is to show the dialog.
    auto seen = [&dialogs] {
        const auto texts = dialogs.texts();
        return std::find(texts.begin(), texts.end(), "Downloading update..") != texts.end();
    };
    server.push(scripted::Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) + "\r\n\r\n")
                    .wait_until(seen, 20000)
                    .send(zip));
    server.push(ok(sign(zip)));
    load(server.port());
    platform::testing::MessageBoxWatcher boxes;
    void* object = host->create();
    ASSERT_NE(object, nullptr);
    // Slot 1 of the fresh plug-in's own table.
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_EQ(request_lines(server.requests(2)), (std::vector<std::string>{get(kZip), get(kZip + ".sig")}));
    EXPECT_EQ(platform::testing::file_bytes(game / "grndata" / "Gravelrunner.zip"), zip);
    EXPECT_EQ(files_below(game),
              (std::vector<std::string>{"grndata/Gravelrunner.dll", "grndata/Gravelrunner.zip",
                                        "grndata/readme.txt"}));
    EXPECT_EQ(dialogs.shown(), 1);
    const auto texts = dialogs.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Downloading update.."), texts.end());
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(LoaderTest, UnreachableServiceFailsBothDownloadsAndSaysSo) {
    load(closed_port());
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_EQ(boxes.captions(), std::vector<std::string>{"Error"});
    // Against a closed port each dialog lives for milliseconds, which a
    // watcher that polls can miss on a slow machine (the emulated 32-bit one):
    // no more than one per download. That the dialog shows and what it says is
    // seen where the reply is held (MissingMainPlugin..., Cancel...).
    EXPECT_LE(dialogs.shown(), 2);
    EXPECT_TRUE(files_below(game).empty());
}

TEST_F(LoaderTest, DecliningMainPluginLeadsToUpdateAndMessage) {
    put_main_plugin();
    std::ofstream(game / "grndata" / "decline") << "";
    load(closed_port());
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_LE(dialogs.shown(), 2);  // as above: short-lived against a closed port
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
}

// A host that is not the supported build leaves the loader without its
// dialog: both downloads count as failed, and only the message shows.
TEST_F(LoaderTest, UnsupportedHostShowsNoDialog) {
    load(closed_port(), 0x00);
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_EQ(dialogs.shown(), 0);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_TRUE(files_below(game).empty());
}

// What the service answers, in order, and what the loader makes of it.
struct Case {
    const char* name;
    std::vector<scripted::Reply> replies;
    std::vector<std::string> requests;  // first lines
    bool returned;                      // the fresh plug-in's object, or null and the message
    std::vector<std::string> files;     // below the game folder afterwards
};

// Any key but this build's test key.
constexpr unsigned char kOtherSeed[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::vector<Case> cases() {
    const std::string zip = demo::build_zip({{"Gravelrunner.dll", fake_main()}});
    const std::string traversal =
        demo::build_zip({{"Gravelrunner.dll", fake_main()}, {"../GRNstub.dll", "evil"}});
    const std::string& dll = fake_main();
    std::string badSignature = sign(zip);
    badSignature[10] ^= 0x01;
    return {
        {"ZipNotFoundDllFollows",
         {not_found(), ok(dll), ok(sign(dll))},
         {get(kZip), get(kDll), get(kDll + ".sig")},
         true,
         {"grndata/Gravelrunner.dll"}},
        {"ZipBadSignature",
         {ok(zip), ok(badSignature), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureShort",
         {ok(zip), ok(sign(zip).substr(0, 63)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureNonCanonical",
         {ok(zip), ok(with_s_plus_order(sign(zip))), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureMissing",
         {ok(zip), not_found(), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureOfOtherPackage",
         {ok(zip), ok(sign(dll)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"DllBadSignature",
         {not_found(), ok(dll), ok(sign(zip))},
         {get(kZip), get(kDll), get(kDll + ".sig")},
         false,
         {}},
        {"ZipSignedWithAnotherKey",
         {ok(zip), ok(sign_with(kOtherSeed, zip)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipEmptyGoesStraightToLoad", {ok("")}, {get(kZip)}, false, {}},
        // The loader asks for a sized body: without a Content-Length the body
        // read until the close is not its package, and counts as none.
        {"ZipWithoutLengthGoesStraightToLoad",
         {scripted::Reply("HTTP/1.1 200 OK\r\n\r\n" + zip)},
         {get(kZip)},
         false,
         {}},
        {"ZipEntryOutsideFolderSkipped",
         {ok(traversal), ok(sign(traversal))},
         {get(kZip), get(kZip + ".sig")},
         true,
         {"grndata/Gravelrunner.dll", "grndata/Gravelrunner.zip"}},
    };
}

class LoaderReplies : public LoaderTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LoaderReplies, Outcome) {
    const Case c = cases()[GetParam()];
    for (const auto& reply : c.replies) server.push(reply);
    load(server.port());
    platform::testing::MessageBoxWatcher boxes;
    void* object = host->create();
    EXPECT_EQ(request_lines(server.requests(c.requests.size())), c.requests);
    EXPECT_EQ(files_below(game), c.files);
    if (c.returned) {
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(host->name(), kFakeName);
        EXPECT_TRUE(boxes.texts().empty());
    } else {
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderReplies, ::testing::Range(std::size_t{0}, cases().size()),
                         [](const auto& info) { return std::string(cases()[info.param].name); });

// Cancel, and Close from the dialog's window menu, which is the same to the loader.
using Close = platform::testing::DialogWatcher::Close;
class LoaderCancel : public LoaderTest, public ::testing::WithParamInterface<Close> {};

TEST_P(LoaderCancel, DuringZipDownloadClosesDialogAndStartsNoOther) {
    server.push(scripted::Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nPK").hold());
    load(server.port());
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl, "Downloading update..", GetParam());
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    const auto texts = dialogs.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Termination Initiated.."), texts.end());
    EXPECT_GE(dialogs.cancel_to_close_ms(), 0);
    EXPECT_LE(dialogs.cancel_to_close_ms(), 1500) << ::testing::PrintToString(texts);
    // The zip download still runs: no dll download, no second dialog.
    EXPECT_EQ(dialogs.shown(), 1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_TRUE(files_below(game).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, LoaderCancel, ::testing::Values(Close::cancel_button, Close::window_menu),
                         [](const auto& info) {
                             return std::string(info.param == Close::window_menu ? "WindowMenuClose" : "CancelButton");
                         });

// The loader's worker sees a Cancel within one 50 ms poll, so the second step
// of the cancel sequence is for a worker stuck in a call. This one is deaf to
// the cancelled flag until the dialog says it is still running: the dialog
// waits for it once more and closes as cancelled, and the worker, ending
// within that wait, is not terminated. The loader's own dialog template,
// linked into this program.
constexpr char kTerminationComplete[] = "Termination Complete ..Shutting Down !!";

struct DeafWorker {
    platform::testing::DialogWatcher* dialogs;
    std::atomic<bool> returned{false};
};

bool deaf_work(platform::ProgressDialog& dialog, void* context) {
    auto* worker = static_cast<DeafWorker*>(context);
    dialog.set_text("Working..");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto texts = worker->dialogs->texts();
        if (std::find(texts.begin(), texts.end(), kTerminationComplete) != texts.end()) break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker->returned = true;
    return true;
}

TEST(ProgressDialogCancel, AWorkerStillRunningIsWaitedForOnceMoreThenTheDialogCloses) {
    platform::init_progress_controls();
    platform::testing::DialogWatcher dialogs(kTitle, GRN_STUB_TEXT, "Working..");
    DeafWorker worker{&dialogs};
    int result = 0;
    {
        platform::ProgressDialog dialog({GRN_STUB_DIALOG, GRN_STUB_TEXT, GRN_STUB_PROGRESS}, kTitle, true,
                                        &deaf_work, &worker);
        result = dialog.show();
    }
    EXPECT_EQ(result, platform::ProgressDialog::kCancelled);
    EXPECT_EQ(dialogs.texts(),
              (std::vector<std::string>{"Working..", "Termination Initiated..", kTerminationComplete}));
    EXPECT_TRUE(worker.returned);
}

// The loader's own std::terminate handler (stub/entry.cpp; libstdc++'s links
// the name demangler): the exception's type and what() on stderr, then abort.
TEST(LoaderTerminate, ReportsTheExceptionOnStderrAndAborts) {
    EXPECT_DEATH(
        {
            platform::Module stub;
            if (stub.open(platform::executable_dir() + "GRNstub-test.dll"))
                if (auto terminate = reinterpret_cast<void (*)(const char*)>(
                        stub.symbol("grn_stub_terminate_for_test")))
                    terminate("out of gravel");
        },
        "terminate called after throwing an instance of 'St13runtime_error'\\s+what\\(\\):  out of gravel");
}

}  // namespace
