// The update loader as the game meets it: the test build of GRNstub copied
// into the Plugins folder of a game folder of its own (the current folder,
// unless a test says otherwise) and loaded by the test host, the service
// played by the scripted server, and the real progress dialog on the test
// display, watched and answered from another thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialog_ids.h"
#include "platform/held_file.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/progress_dialog.h"
#include "platform/test_files.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "scripted_server.h"
#include "test_signature.h"
#include "update_test_key.h"
#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

using Role = grn::stub::Role;
using Version = grn::stub::Version;

constexpr char kTitle[] = "Please Wait..";
constexpr int kTextControl = 1002;
constexpr char kFailureMessage[] =
    "Unable to locate or open the Gravelrunner plugin. Server or connection may be down.";
constexpr char kFakeName[] = "fake main plug-in";

// The loader's built-in floor, and versions around it.
constexpr Version kFloor{0, 40, 1460};
constexpr Version kBelowFloor{0, 40, 1459};
constexpr Version kNewer{0, 40, 1461};
constexpr Version kNewest{0, 40, 1462};

// A signature file made with the private half of this build's test key,
// which GRNstub-test.dll verifies with (cmake/update-test-key.cmake).
std::string sig(const std::string& data, Role role, const Version& version = kNewer) {
    return testkey_check::signature_file(data, role, version);
}

// The same signature file with S + L in place of S (L the order of the base
// point): the curve equation still holds, so only a verifier that insists on
// S < L turns it down, and a lax one would accept two signatures per package.
std::string with_s_plus_order(std::string file) {
    constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    const std::size_t s = file.size() - 32;
    unsigned carry = 0;
    for (std::size_t i = 0; i < sizeof kOrder; ++i) {
        const unsigned sum = static_cast<unsigned char>(file[s + i]) + kOrder[i] + carry;
        file[s + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return file;
}

const std::string& fake_main() {
    static const std::string bytes = platform::testing::file_bytes(platform::executable_dir() + "fake_main.dll");
    return bytes;
}
const std::string& declining_main() {
    static const std::string bytes =
        platform::testing::file_bytes(platform::executable_dir() + "fake_main_declining.dll");
    return bytes;
}

// A package as the release tool makes it: the plug-in and its own signature.
std::string package(const std::string& dll = fake_main(), const Version& version = kNewer,
                    const std::string& folder = "") {
    return demo::build_zip(
        {{folder + "Gravelrunner.dll", dll}, {folder + "Gravelrunner.dll.sig", sig(dll, Role::dll, version)}});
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

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fake_main().empty());
        ASSERT_FALSE(declining_main().empty());
        ASSERT_TRUE(server.ok());
        static int counter = 0;
        game = fs::temp_directory_path() / ("grn-stub-game-" + std::to_string(counter++));
        fs::remove_all(game);
        fs::create_directories(game / "Plugins");
        previous = fs::current_path();
        fs::current_path(game);
    }
    void TearDown() override {
        host.reset();
        fs::current_path(previous);
        std::error_code ec;
        fs::remove_all(game, ec);
    }

    // Loads the loader from the game's Plugins folder, as the game does, with
    // its exchanges pointed at `port` of loopback.
    void load(int port, std::uint8_t buildByte = rbr::addr::kSupportedBuildByte) {
        host = std::make_unique<testhost::PluginHost>(
            buildByte, platform::executable_dir() + "GRNstub-test.dll", (game / "Plugins").string());
        ASSERT_TRUE(host->loaded()) << host->load_error();
        auto set_server =
            reinterpret_cast<void (*)(const char*, int)>(host->module().symbol("grn_stub_set_server"));
        ASSERT_NE(set_server, nullptr);
        set_server("127.0.0.1", port);
    }
    void set_total_limits(int packageMs, int signatureMs) {
        auto set = reinterpret_cast<void (*)(int, int)>(host->module().symbol("grn_stub_set_total_limits"));
        ASSERT_NE(set, nullptr);
        set(packageMs, signatureMs);
    }

    // A main plug-in in `folder`'s grndata with the signature file beside it
    // (none when empty).
    static void install(const fs::path& folder, const std::string& dll, const std::string& signature) {
        fs::create_directories(folder / "grndata");
        std::ofstream(folder / "grndata" / "Gravelrunner.dll", std::ios::binary) << dll;
        if (!signature.empty())
            std::ofstream(folder / "grndata" / "Gravelrunner.dll.sig", std::ios::binary) << signature;
    }
    void install(const std::string& dll = fake_main(), const Version& version = kFloor) {
        install(game, dll, sig(dll, Role::dll, version));
    }
    void set_last_loaded(const Version& version) {
        fs::create_directories(game / "grndata");
        std::ofstream(game / "grndata" / "Gravelrunner.loaded", std::ios::binary) << grn::stub::version_text(version) << "\n";
    }
    std::string last_loaded() { return platform::testing::file_bytes(game / "grndata" / "Gravelrunner.loaded"); }

    // The files below the game folder but the loader's own copy.
    std::vector<std::string> game_files() {
        std::vector<std::string> files;
        for (const auto& f : platform::testing::files_below(game))
            if (f.rfind("Plugins/", 0) != 0) files.push_back(f);
        return files;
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

// "Without download" is seen as no request at all.
TEST_F(LoaderTest, SignedMainPluginIsReturnedWithoutDialogOrAnyRequest) {
    install();
    load(server.port());
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    platform::testing::MessageBoxWatcher boxes;
    void* object = host->create();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_EQ(dialogs.shown(), 0);
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_TRUE(server.requests(1, 300).empty());
    EXPECT_EQ(last_loaded(), "0.40.1460\n");
}

TEST_F(LoaderTest, MissingMainPluginIsDownloadedVerifiedUnpackedAndReturned) {
    const std::string zip = package();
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
    server.push(ok(sig(zip, Role::zip)));
    load(server.port());
    platform::testing::MessageBoxWatcher boxes;
    void* object = host->create();
    ASSERT_NE(object, nullptr);
    // Slot 1 of the fresh plug-in's own table.
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_EQ(request_lines(server.requests(2)), (std::vector<std::string>{get(kZip), get(kZip + ".sig")}));
    EXPECT_EQ(platform::testing::file_bytes(game / "grndata" / "Gravelrunner.zip"), zip);
    EXPECT_EQ(game_files(), (std::vector<std::string>{"grndata/Gravelrunner.dll", "grndata/Gravelrunner.dll.sig",
                                                      "grndata/Gravelrunner.loaded", "grndata/Gravelrunner.zip"}));
    EXPECT_EQ(last_loaded(), "0.40.1461\n");
    // One dialog for the package and its signature.
    EXPECT_EQ(dialogs.shown(), 1);
    const auto texts = dialogs.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Downloading update.."), texts.end());
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(LoaderTest, UnreachableServiceFailsBothDownloadsAndSaysSo) {
    load(closed_port());
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_EQ(boxes.captions(), std::vector<std::string>{"Error"});
    EXPECT_TRUE(game_files().empty());
}

// Each refusal is held until the watcher has seen that download's dialog, so
// both dialogs are seen however briefly a fast refusal would show them.
TEST_F(LoaderTest, RefusedDownloadsEachShowTheDialogAndEndInTheMessage) {
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    server.push(not_found().wait_until([&dialogs] { return dialogs.shown() >= 1; }, 20000));
    // wait_until runs before the reply's first step: the 404 follows it.
    server.push(scripted::Reply()
                    .wait_until([&dialogs] { return dialogs.shown() >= 2; }, 20000)
                    .send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    load(server.port());
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_EQ(request_lines(server.requests(2)), (std::vector<std::string>{get(kZip), get(kDll)}));
    EXPECT_EQ(dialogs.shown(), 2);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
}

// The installed plug-in declines (the service names a newer version): the
// served plug-in replaces it and is the one returned, with no message.
TEST_F(LoaderTest, DecliningMainPluginIsReplacedByTheServedNewerOne) {
    install(declining_main(), kFloor);
    server.push(not_found());
    server.push(ok(fake_main()));
    server.push(ok(sig(fake_main(), Role::dll, kNewer)));
    load(server.port());
    platform::testing::MessageBoxWatcher boxes;
    void* object = host->create();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(request_lines(server.requests(3)),
              (std::vector<std::string>{get(kZip), get(kDll), get(kDll + ".sig")}));
    EXPECT_TRUE(platform::testing::file_bytes(game / "grndata" / "Gravelrunner.dll") == fake_main());
    EXPECT_EQ(last_loaded(), "0.40.1461\n");
}

// Whatever is installed without a signature the loader accepts counts as
// missing: the signed plug-in is downloaded, so the player keeps a working one.
TEST_F(LoaderTest, UnsignedOrAlteredOrOlderInstalledPluginCountsAsMissing) {
    struct Installed {
        const char* what;
        std::string signature;
        std::optional<Version> lastLoaded;
    };
    std::string altered = fake_main();
    altered[altered.size() / 2] ^= 0x20;
    const Installed cases[] = {
        {"no signature", "", std::nullopt},
        {"the signature of other bytes", sig(altered, Role::dll, kNewer), std::nullopt},
        {"a package's signature", sig(fake_main(), Role::zip, kNewer), std::nullopt},
        {"below the floor", sig(fake_main(), Role::dll, kBelowFloor), std::nullopt},
        {"below the version last loaded", sig(fake_main(), Role::dll, kFloor), kNewer},
    };
    for (const Installed& c : cases) {
        SCOPED_TRACE(c.what);
        host.reset();
        fs::remove_all(game / "grndata");
        install(game, fake_main(), c.signature);
        if (c.lastLoaded) set_last_loaded(*c.lastLoaded);
        scripted::Server service;
        service.push(not_found());
        service.push(ok(fake_main()));
        service.push(ok(sig(fake_main(), Role::dll, kNewer)));
        load(service.port());
        platform::testing::MessageBoxWatcher boxes;
        ASSERT_NE(host->create(), nullptr);
        EXPECT_EQ(request_lines(service.requests(3)),
                  (std::vector<std::string>{get(kZip), get(kDll), get(kDll + ".sig")}));
        EXPECT_EQ(platform::testing::file_bytes(game / "grndata" / "Gravelrunner.dll.sig"),
                  sig(fake_main(), Role::dll, kNewer));
        EXPECT_TRUE(boxes.texts().empty());
    }
}

// The game started from another working folder, which holds a main plug-in
// of its own: the loader checks and loads the game folder's by its full
// path, never the working folder's.
TEST_F(LoaderTest, AWorkingFolderOtherThanTheGameFolderIsNotWhereThePluginComesFrom) {
    install();
    const fs::path elsewhere = game.string() + "-elsewhere";
    fs::remove_all(elsewhere);
    install(elsewhere, declining_main(), sig(declining_main(), Role::dll, kNewest));
    fs::current_path(elsewhere);
    load(server.port());
    platform::testing::MessageBoxWatcher boxes;
    ASSERT_NE(host->create(), nullptr);
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_NE(GetModuleHandleA((game / "grndata" / "Gravelrunner.dll").string().c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleA((elsewhere / "grndata" / "Gravelrunner.dll").string().c_str()), nullptr);
    EXPECT_TRUE(server.requests(1, 300).empty());
    host.reset();
    fs::current_path(game);
    fs::remove_all(elsewhere);
}

// A server that trickles the package, a byte before each read time-out
// would end the wait, is cut off by the total limit; so is a signature
// that never comes. The game is held only as long as those limits.
TEST_F(LoaderTest, SlowPackageAndSlowSignatureAreCutByTheirTotalLimits) {
    const std::string zip = package();
    server.push(scripted::Reply()
                    .send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")
                    .send_pieces(std::string(1000, 'x'), 1, 200));
    server.push(ok(zip));
    server.push(scripted::Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 105\r\n\r\nGRN").hold());
    load(server.port());
    set_total_limits(1500, 1500);
    platform::testing::MessageBoxWatcher boxes;
    const auto start = Clock::now();
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_LT(seconds_since(start), 30.0);
    EXPECT_EQ(request_lines(server.requests(3)),
              (std::vector<std::string>{get(kZip), get(kDll), get(kDll + ".sig")}));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_TRUE(game_files().empty());
}

// What the service answers, in order, and what the loader makes of it.
struct Case {
    const char* name;
    std::vector<scripted::Reply> replies;
    std::vector<std::string> requests;  // first lines
    bool returned;                      // the fresh plug-in's object, or null and the message
    std::vector<std::string> files;     // below the game folder afterwards
    std::optional<Version> lastLoaded = std::nullopt;  // recorded before the loader runs
    // When above 0: the whole start ends within this many seconds, far less
    // than the exchange's 60 s read time-out.
    double withinSeconds = 0;
};

// Any key but this build's test key.
constexpr unsigned char kOtherSeed[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::vector<Case> cases() {
    const std::string zip = package();
    const std::string traversal = demo::build_zip({{"Gravelrunner.dll", fake_main()},
                                                   {"Gravelrunner.dll.sig", sig(fake_main(), Role::dll)},
                                                   {"../GRNstub.dll", "evil"}});
    const std::string nested = package(fake_main(), kNewer, "update/");
    const std::string& dll = fake_main();
    std::string badSignature = sig(zip, Role::zip);
    badSignature[badSignature.size() - 54] ^= 0x01;
    const std::string zipSigRaw = sig(zip, Role::zip).substr(sig(zip, Role::zip).size() - 64);
    const std::vector<std::string> installedByDll{"grndata/Gravelrunner.dll", "grndata/Gravelrunner.dll.sig",
                                                  "grndata/Gravelrunner.loaded"};
    return {
        {"ZipNotFoundDllFollows",
         {not_found(), ok(dll), ok(sig(dll, Role::dll))},
         {get(kZip), get(kDll), get(kDll + ".sig")},
         true,
         installedByDll},
        {"ZipBadSignature",
         {ok(zip), ok(badSignature), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureShort",
         {ok(zip), ok(sig(zip, Role::zip).substr(0, sig(zip, Role::zip).size() - 1)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureOneByteLonger",
         {ok(zip), ok(sig(zip, Role::zip) + "x"), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        // A bare signature with a byte more, 65 bytes: no header, no version.
        {"ZipSignature65Bytes",
         {ok(zip), ok(zipSigRaw + "x"), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureNonCanonical",
         {ok(zip), ok(with_s_plus_order(sig(zip, Role::zip))), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureMissing",
         {ok(zip), not_found(), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipSignatureOfOtherPackage",
         {ok(zip), ok(sig(dll, Role::zip)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        // Mix and match: a valid signature of the same bytes for the other role.
        {"ZipSignedAsPlugin",
         {ok(zip), ok(sig(zip, Role::dll)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"DllSignedAsPackage",
         {not_found(), ok(dll), ok(sig(dll, Role::zip))},
         {get(kZip), get(kDll), get(kDll + ".sig")},
         false,
         {}},
        // Rollback: signed, but older than the floor or than what was loaded.
        {"ZipBelowTheFloor",
         {ok(package(dll, kBelowFloor)), ok(sig(package(dll, kBelowFloor), Role::zip, kBelowFloor)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        {"ZipAndDllOlderThanLastLoaded",
         {ok(zip), ok(sig(zip, Role::zip, kNewer)), ok(dll), ok(sig(dll, Role::dll, kNewer))},
         {get(kZip), get(kZip + ".sig"), get(kDll), get(kDll + ".sig")},
         false,
         {"grndata/Gravelrunner.loaded"},
         kNewest},
        {"DllBadSignature",
         {not_found(), ok(dll), ok(sig(zip, Role::dll))},
         {get(kZip), get(kDll), get(kDll + ".sig")},
         false,
         {}},
        {"DllSignatureNotFound",
         {not_found(), ok(dll), not_found()},
         {get(kZip), get(kDll), get(kDll + ".sig")},
         false,
         {}},
        {"ZipSignedWithAnotherKey",
         {ok(zip), ok(testkey_check::signature_file(kOtherSeed, zip, Role::zip, kNewer)), not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {}},
        // Fewer bytes than announced, then the close.
        {"ZipTruncatedBody",
         {scripted::Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) + "\r\n\r\n" +
                          zip.substr(0, zip.size() / 2)),
          not_found()},
         {get(kZip), get(kDll)},
         false,
         {}},
        // A length one past the loader's cap fails on the header, before any
        // body byte: the server, which sends two and then nothing, would
        // otherwise hold the fetch until the read time-out.
        {"ZipLengthPastTheCap",
         {scripted::Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 25165825\r\n\r\nPK").hold(), not_found()},
         {get(kZip), get(kDll)},
         false,
         {},
         std::nullopt,
         30},
        {"SignatureLengthPastTheCap",
         {ok(zip),
          scripted::Reply()
              .send("HTTP/1.1 200 OK\r\nContent-Length: 129\r\n\r\n" + sig(zip, Role::zip))
              .hold(),
          not_found()},
         {get(kZip), get(kZip + ".sig"), get(kDll)},
         false,
         {},
         std::nullopt,
         30},
        // Verified and unpacked, but the plug-in is not at the top: nothing loads.
        {"ZipWithThePluginOnlyInASubfolder",
         {ok(nested), ok(sig(nested, Role::zip))},
         {get(kZip), get(kZip + ".sig")},
         false,
         {"grndata/Gravelrunner.zip", "grndata/update/Gravelrunner.dll", "grndata/update/Gravelrunner.dll.sig"}},
        {"ZipEmptyGoesStraightToLoad", {ok("")}, {get(kZip)}, false, {}},
        // The loader asks for a sized body: without a Content-Length the body
        // read until the close is not its package, and counts as none.
        {"ZipWithoutLengthGoesStraightToLoad",
         {scripted::Reply("HTTP/1.1 200 OK\r\n\r\n" + zip)},
         {get(kZip)},
         false,
         {}},
        {"ZipEntryOutsideFolderSkipped",
         {ok(traversal), ok(sig(traversal, Role::zip))},
         {get(kZip), get(kZip + ".sig")},
         true,
         {"grndata/Gravelrunner.dll", "grndata/Gravelrunner.dll.sig", "grndata/Gravelrunner.loaded",
          "grndata/Gravelrunner.zip"}},
    };
}

class LoaderReplies : public LoaderTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LoaderReplies, Outcome) {
    const Case c = cases()[GetParam()];
    if (c.lastLoaded) set_last_loaded(*c.lastLoaded);
    for (const auto& reply : c.replies) server.push(reply);
    load(server.port());
    // Only the read time-out may end a held fetch: the total limits past it.
    if (c.withinSeconds > 0) set_total_limits(300'000, 300'000);
    platform::testing::MessageBoxWatcher boxes;
    const auto start = Clock::now();
    void* object = host->create();
    if (c.withinSeconds > 0) {
        EXPECT_LT(seconds_since(start), c.withinSeconds);
    }
    EXPECT_EQ(request_lines(server.requests(c.requests.size())), c.requests);
    EXPECT_EQ(game_files(), c.files);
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

// While the loader holds the file it checked, nobody can change it: not
// writing, not renaming another file over it, not deleting it.
TEST(HeldFile, KeepsTheFileFromChangingUntilReleased) {
    const fs::path dir = fs::temp_directory_path() / "grn-held-file";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "plugin.dll").string();
    const std::string other = (dir / "other.dll").string();
    std::ofstream(path, std::ios::binary) << "checked bytes";
    std::ofstream(other, std::ios::binary) << "other bytes";
    {
        platform::HeldFile held;
        ASSERT_TRUE(held.hold(path));
        std::string bytes;
        ASSERT_TRUE(held.read_all(bytes, 100));
        EXPECT_EQ(bytes, "checked bytes");
        EXPECT_FALSE(held.read_all(bytes, 5));  // past the cap: nothing
        EXPECT_FALSE(std::ofstream(path, std::ios::binary | std::ios::app).is_open());
        EXPECT_FALSE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(DeleteFileA(path.c_str()));
        EXPECT_EQ(platform::testing::file_bytes(path), "checked bytes");
    }
    // A file open for writing is not held at all.
    {
        HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        platform::HeldFile held;
        EXPECT_FALSE(held.hold(path));
        CloseHandle(writer);
    }
    EXPECT_TRUE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    fs::remove_all(dir);
}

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
    // The Cancel ends the start: no dll download, no second dialog.
    EXPECT_EQ(dialogs.shown(), 1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_TRUE(game_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, LoaderCancel, ::testing::Values(Close::cancel_button, Close::window_menu),
                         [](const auto& info) {
                             return std::string(info.param == Close::window_menu ? "WindowMenuClose" : "CancelButton");
                         });

// A Cancel at any of the four fetches ends the start there: no further
// request, no second dialog, nothing written, and the installed (declining)
// plug-in is not tried a second time; the player gets the message.
struct CancelPoint {
    const char* name;
    std::vector<scripted::Reply> before;  // the replies up to the one cancelled in
    std::string cancelledHead;            // what that reply sends before the player cancels
    std::vector<std::string> requests;    // first lines, the cancelled one included
    int dialogs;
};

std::vector<CancelPoint> cancel_points() {
    const std::string zip = package();
    const std::string& dll = fake_main();
    return {
        {"ZipBody", {}, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nPK", {get(kZip)}, 1},
        {"ZipSignature",
         {ok(zip)},
         "HTTP/1.1 200 OK\r\nContent-Length: 105\r\n\r\nGRN",
         {get(kZip), get(kZip + ".sig")},
         1},
        {"DllBody",
         {not_found()},
         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nMZ",
         {get(kZip), get(kDll)},
         2},
        {"DllSignature",
         {not_found(), ok(dll)},
         "HTTP/1.1 200 OK\r\nContent-Length: 105\r\n\r\nGRN",
         {get(kZip), get(kDll), get(kDll + ".sig")},
         2},
    };
}

class LoaderCancelAt : public LoaderTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LoaderCancelAt, EndsTheStartWithTheMessageAndNothingMore) {
    const CancelPoint c = cancel_points()[GetParam()];
    install(declining_main(), kFloor);
    for (const auto& reply : c.before) server.push(reply);
    // The player cancels once this request has arrived: a watcher made then
    // presses Cancel on the dialog showing. The reply ends (the server closes)
    // once the dialog is gone, so any request after it is seen.
    std::unique_ptr<platform::testing::DialogWatcher> player;
    server.push(scripted::Reply()
                    .send(c.cancelledHead)
                    .wait_until(
                        [&player] {
                            if (!player)
                                player = std::make_unique<platform::testing::DialogWatcher>(
                                    kTitle, kTextControl, "Downloading update..");
                            return player->cancel_to_close_ms() >= 0;
                        },
                        20000));
    load(server.port());
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_EQ(request_lines(server.requests(c.requests.size() + 1, 2000)), c.requests);
    ASSERT_NE(player, nullptr);
    EXPECT_GE(player->cancel_to_close_ms(), 0);
    EXPECT_EQ(dialogs.shown(), c.dialogs);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_EQ(platform::testing::file_bytes(game / "declined.txt"), "declined\n");
    EXPECT_EQ(game_files(), (std::vector<std::string>{"declined.txt", "grndata/Gravelrunner.dll",
                                                      "grndata/Gravelrunner.dll.sig"}));
}

INSTANTIATE_TEST_SUITE_P(Points, LoaderCancelAt, ::testing::Range(std::size_t{0}, cancel_points().size()),
                         [](const auto& info) { return std::string(cancel_points()[info.param].name); });

// A closed dialog is only hidden until Wine destroys it (up to two seconds
// later on a display without a window manager), so the next download's
// dialog can be shown while the last one, same title, still exists above it:
// the watcher counts every visible one, not only the first the title finds.
TEST(DialogWatcherTest, AVisibleDialogBelowAHiddenOneOfTheSameTitleIsCounted) {
    auto make = [](DWORD style) {
        return CreateWindowExA(0, "#32770", kTitle, WS_POPUP | style, 0, 0, 200, 100, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    };
    HWND shownDialog = make(WS_VISIBLE);
    HWND hiddenDialog = make(0);
    ASSERT_NE(shownDialog, nullptr);
    ASSERT_NE(hiddenDialog, nullptr);
    SetWindowPos(hiddenDialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_EQ(FindWindowA("#32770", kTitle), hiddenDialog) << "the hidden dialog is not the one found first";
    // Watched from here: both dialogs are in place before the first look.
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (dialogs.shown() == 0 && Clock::now() < deadline) Sleep(10);
    // Seen on every look from then on, and counted once.
    Sleep(100);
    EXPECT_EQ(dialogs.shown(), 1);
    DestroyWindow(hiddenDialog);
    DestroyWindow(shownDialog);
}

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

// A worker that has left the work function may still be finishing its exit
// (here a fibre-local storage callback, as thread-detach notifications and TLS
// callbacks run there, under the loader lock): it is waited for, never
// terminated, or the lock it holds would stay held.
std::atomic<bool> exitFinished{false};

void WINAPI slow_exit(void*) {
    Sleep(800);
    exitFinished = true;
}

bool work_with_slow_exit(platform::ProgressDialog&, void* index) {
    FlsSetValue(*static_cast<DWORD*>(index), &exitFinished);
    return true;
}

TEST(ProgressDialogExit, AWorkerFinishingItsExitIsWaitedForNotTerminated) {
    platform::init_progress_controls();
    DWORD index = FlsAlloc(&slow_exit);
    ASSERT_NE(index, FLS_OUT_OF_INDEXES);
    exitFinished = false;
    int result = 0;
    {
        platform::ProgressDialog dialog({GRN_STUB_DIALOG, GRN_STUB_TEXT, GRN_STUB_PROGRESS}, kTitle, true,
                                        &work_with_slow_exit, &index);
        result = dialog.show();
    }
    EXPECT_EQ(result, platform::ProgressDialog::kDone);
    EXPECT_TRUE(exitFinished);
    FlsFree(index);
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
