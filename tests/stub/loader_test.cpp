// The update loader as the game meets it: the test build of GRNstub copied
// into the Plugins folder of a game folder of its own (the current folder,
// unless a test says otherwise) and loaded by the test host, the service
// played by the scripted server, and the real progress dialog on the test
// display, watched and answered from another thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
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
#include "host_memory.h"
#include "platform/held_file.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/progress_dialog.h"
#include "platform/test_files.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "recording_game.h"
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
constexpr char kFolderMessage[] =
    "The game folder's path is too long or has characters Gravelrunner cannot use. Move the game to a short "
    "path of plain letters, such as C:\\Games\\RBR.";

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

const std::string& importing_main() {
    static const std::string bytes =
        platform::testing::file_bytes(platform::executable_dir() + "fake_main_importing.dll");
    return bytes;
}

// What the loader's load hook (GRNstub-test.dll's grn_stub_set_load_hook)
// saw just before each load of the main plug-in, and what it does there:
// refuse the flags of the first `refusals` loads, as a system without them
// does, and, when `replacement` is set, try to change the file about to be
// loaded (write it, rename the replacement over it, delete it).
struct LoadWatch {
    int refusals = 0;
    std::string replacement;
    std::vector<std::string> paths;
    std::vector<unsigned long> flags;
    std::vector<std::string> changes;  // the attempts that succeeded
};
LoadWatch loadWatch;

bool watch_load(const char* path, unsigned long flags) {
    loadWatch.paths.push_back(path);
    loadWatch.flags.push_back(flags);
    if (!loadWatch.replacement.empty()) {
        HANDLE writer = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, TRUNCATE_EXISTING, 0, nullptr);
        if (writer != INVALID_HANDLE_VALUE) {
            loadWatch.changes.push_back("written");
            const std::string bytes = platform::testing::file_bytes(loadWatch.replacement);
            DWORD put = 0;
            WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
            CloseHandle(writer);
        }
        if (MoveFileExA(loadWatch.replacement.c_str(), path, MOVEFILE_REPLACE_EXISTING))
            loadWatch.changes.push_back("renamed over");
        else if (DeleteFileA(path))
            loadWatch.changes.push_back("deleted");
    }
    if (loadWatch.refusals > 0) {
        --loadWatch.refusals;
        return false;
    }
    return true;
}

// LoadLibraryEx's flags, as the loader passes them.
constexpr unsigned long kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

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
        // Named by the process too: two runs at once never share a game folder.
        game = fs::temp_directory_path() /
               ("grn-stub-game-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++));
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
    void load(int port, std::uint8_t buildByte = rbr::addr::kSupportedBuildByte,
              const char* library = "GRNstub-test.dll") {
        host = std::make_unique<testhost::PluginHost>(buildByte, platform::executable_dir() + library,
                                                      (game / "Plugins").string());
        ASSERT_TRUE(host->loaded()) << host->load_error();
        if (std::string_view(library) != "GRNstub-test.dll") return;  // the deliverable has no test exports
        auto set_server =
            reinterpret_cast<void (*)(const char*, int)>(host->module().symbol("grn_stub_set_server"));
        ASSERT_NE(set_server, nullptr);
        set_server("127.0.0.1", port);
    }
    // From here on the loader's loads of the main plug-in go through watch_load.
    void watch_loads(int refusals = 0, const std::string& replacement = {}) {
        auto set = reinterpret_cast<void (*)(bool (*)(const char*, unsigned long))>(
            host->module().symbol("grn_stub_set_load_hook"));
        ASSERT_NE(set, nullptr);
        loadWatch = LoadWatch{refusals, replacement, {}, {}, {}};
        set(&watch_load);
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
    // What the loader records after loading `version` under `key`.
    static std::string record(const Version& version, const std::string& key = grn::testkey::public_key_hex) {
        return grn::stub::version_text(version) + " " + key + "\n";
    }
    void set_record(const std::string& bytes) {
        fs::create_directories(game / "grndata");
        std::ofstream(game / "grndata" / "Gravelrunner.loaded", std::ios::binary) << bytes;
    }
    void set_last_loaded(const Version& version) { set_record(record(version)); }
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
    EXPECT_EQ(last_loaded(), record(kFloor));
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
    EXPECT_EQ(last_loaded(), record(kNewer));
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
    EXPECT_EQ(last_loaded(), record(kNewer));
}

// A start that ended in the middle of the package's unpacking leaves the
// plug-in and its signature apart (each file is whole: one is the new one,
// the other still the old one or none). The package beside them was renamed
// into place before the unpacking began: unpacked again it gives them back,
// with no service at hand.
TEST_F(LoaderTest, APluginAndSignatureLeftApartByAStoppedUnpackingComeBackFromThePackage) {
    const std::string zip = package(fake_main(), kNewer);
    for (const std::string& left : {sig(declining_main(), Role::dll, kFloor), std::string()}) {
        SCOPED_TRACE(left.empty() ? "no signature yet" : "the old signature");
        fs::remove_all(game / "grndata");
        install(game, fake_main(), left);
        std::ofstream(game / "grndata" / "Gravelrunner.zip", std::ios::binary) << zip;
        load(closed_port());
        platform::testing::MessageBoxWatcher boxes;
        platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
        ASSERT_NE(host->create(), nullptr);
        EXPECT_EQ(host->name(), kFakeName);
        EXPECT_TRUE(boxes.texts().empty());
        EXPECT_EQ(dialogs.shown(), 0);
        EXPECT_EQ(platform::testing::file_bytes(game / "grndata" / "Gravelrunner.dll.sig"),
                  sig(fake_main(), Role::dll, kNewer));
        EXPECT_EQ(last_loaded(), record(kNewer));
        host.reset();
    }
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

// The deliverable as a build without the deployment's key makes it: it
// trusts no key, so it loads nothing (not even a plug-in signed by a key it
// might have trusted), fetches nothing, and says why.
TEST_F(LoaderTest, ALoaderBuiltWithoutAKeyLoadsAndInstallsNothingAndSaysSo) {
#if GRN_DIST_LOADER_HAS_KEY
    GTEST_SKIP() << "this build's GRNstub.dll was given a deployment key (GRN_UPDATE_KEY_FILE)";
#endif
    install();
    const std::vector<std::string> before = game_files();
    platform::testing::DialogWatcher dialogs(kTitle, kTextControl);
    load(server.port(), rbr::addr::kSupportedBuildByte, "GRNstub.dll");
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{
                                 "This GRNstub.dll was built without an update key, so it loads and installs nothing. "
                                 "Install GRNstub.dll from your rally service's own release."});
    EXPECT_EQ(dialogs.shown(), 0);
    EXPECT_TRUE(server.requests(1, 300).empty());
    EXPECT_EQ(game_files(), before);
}

// The record of the version last loaded holds back older releases only when
// the loader itself made it under its own key. Anything else (an older
// loader's record, one of a key since replaced, a damaged file) starts from
// the floor: a release signed too high with a revoked key locks nobody out.
TEST_F(LoaderTest, ARecordNotMadeUnderTheLoadersKeyCountsAsTheFloor) {
    const std::string revoked = "3a98a5496b343d442a9609e73405b60391ebb7650a1a3e4bd4bc618ed9e5fe8a";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an older loader's record, too high", "0.40.99999\n"},
        {"too high under a revoked key", record({0, 40, 99999}, revoked)},
        {"too high under the key in capitals", record({0, 40, 99999}, [] {
             std::string k = grn::testkey::public_key_hex;
             for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return k;
         }())},
        {"no line end", record({0, 40, 99999}).substr(0, record({0, 40, 99999}).size() - 1)},
        {"not a version", record({0, 40, 99999}).replace(0, 1, "x")},
        {"longer than any record", record({0, 40, 99999}) + std::string(200, ' ')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.reset();
        fs::remove_all(game / "grndata");
        install();  // signed at the floor
        set_record(c.bytes);
        load(server.port());
        platform::testing::MessageBoxWatcher boxes;
        ASSERT_NE(host->create(), nullptr);
        EXPECT_TRUE(boxes.texts().empty());
        // Made afresh, durably, under this loader's key.
        EXPECT_EQ(last_loaded(), record(kFloor));
    }
    // Its own record, too high, still holds an older plug-in back: rollback.
    host.reset();
    fs::remove_all(game / "grndata");
    install();
    set_last_loaded(kNewer);
    server.push(not_found());
    server.push(not_found());
    load(server.port());
    platform::testing::MessageBoxWatcher boxes;
    EXPECT_EQ(host->create(), nullptr);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFailureMessage});
    EXPECT_EQ(last_loaded(), record(kNewer));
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

// The stand-in imports sensapi.dll, and a library of that name lies beside
// it in grndata\: whether the system takes the loader's flags or refuses them
// (Windows XP, Vista or 7 without KB2533623), the import comes from the system
// folder and the planted library is never loaded.
struct FlagsCase {
    friend void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int refusals;
    std::vector<unsigned long> flags;  // of each load, in order
};

class LoaderImports : public LoaderTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(LoaderImports, ComeFromTheSystemFolderNeverFromBesideThePlugin) {
    const FlagsCase& c = GetParam();
    ASSERT_EQ(GetModuleHandleA("sensapi.dll"), nullptr) << "the test process has sensapi.dll already";
    install(importing_main());
    const fs::path planted = game / "grndata" / "sensapi.dll";
    fs::copy_file(fs::path(platform::executable_dir()) / "planted" / "sensapi.dll", planted);
    load(closed_port());
    watch_loads(c.refusals);
    platform::testing::MessageBoxWatcher boxes;
    ASSERT_NE(host->create(), nullptr);
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_EQ(loadWatch.flags, c.flags);
    EXPECT_EQ(loadWatch.paths,
              std::vector<std::string>(c.flags.size(), (game / "grndata" / "Gravelrunner.dll").string()));
    EXPECT_EQ(GetModuleHandleA(planted.string().c_str()), nullptr);
    HMODULE used = GetModuleHandleA("sensapi.dll");
    ASSERT_NE(used, nullptr);
    char usedPath[MAX_PATH] = {}, system[MAX_PATH] = {};
    GetModuleFileNameA(used, usedPath, sizeof usedPath);
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, fs::path(usedPath).parent_path().string().c_str(), -1,
                             system, -1),
              CSTR_EQUAL)
        << usedPath;
    EXPECT_TRUE(boxes.texts().empty());
}

// Refused, the same full path with no flags: its imports are looked for as
// the game's own are (the game's folder, then the system folders), never in
// grndata\ first.
INSTANTIATE_TEST_SUITE_P(Flags, LoaderImports,
                         ::testing::Values(FlagsCase{"TheSystemFolderAlone", 0, {kSearchSystem32}},
                                           FlagsCase{"RefusedFlagsFallBack", 1, {kSearchSystem32, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Between the signature check and the load nobody can change the checked
// file: at the moment the loader loads it, writing it, renaming another file
// over it and deleting it all fail, and the checked bytes are what runs.
TEST_F(LoaderTest, TheCheckedPluginCannotBeChangedBeforeItIsLoaded) {
    install();
    const fs::path replacement = game / "grndata" / "replacement.dll";
    std::ofstream(replacement, std::ios::binary) << declining_main();
    load(closed_port());
    watch_loads(0, replacement.string());
    platform::testing::MessageBoxWatcher boxes;
    void* object = host->create();
    EXPECT_EQ(loadWatch.flags.size(), 1u);
    EXPECT_TRUE(loadWatch.changes.empty()) << ::testing::PrintToString(loadWatch.changes);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(host->name(), kFakeName);
    EXPECT_TRUE(platform::testing::file_bytes(game / "grndata" / "Gravelrunner.dll") == fake_main());
    EXPECT_TRUE(boxes.texts().empty());
}

// The loader copied into `gameFolder`\Plugins and loaded by its wide path,
// as the game loads it from a folder of any length and spelling (PluginHost
// names its copy by the ANSI path, which cannot spell every folder).
class WideLoaded {
public:
    explicit WideLoaded(const fs::path& gameFolder) {
        testhost::HostMemory::ensure();
        testhost::HostMemory::set_build_byte(rbr::addr::kSupportedBuildByte);
        static int counter = 0;
        copy_ = gameFolder / "Plugins" / ("GRNstub-wide-" + std::to_string(counter++) + ".dll");
        fs::create_directories(copy_.parent_path());
        fs::copy_file(fs::path(platform::executable_dir()) / "GRNstub-test.dll", copy_,
                      fs::copy_options::overwrite_existing);
        module_ = LoadLibraryW(copy_.c_str());
    }
    ~WideLoaded() {
        if (module_) FreeLibrary(module_);
        std::error_code ec;
        fs::remove(copy_, ec);
    }
    WideLoaded(const WideLoaded&) = delete;
    WideLoaded& operator=(const WideLoaded&) = delete;

    bool loaded() const { return module_ != nullptr; }
    void set_server(int port) {
        auto set = reinterpret_cast<void (*)(const char*, int)>(symbol("grn_stub_set_server"));
        ASSERT_NE(set, nullptr);
        set("127.0.0.1", port);
    }
    void* create() {
        auto entry = reinterpret_cast<RBR_CreatePlugin_fn*>(symbol("RBR_CreatePlugin"));
        return entry ? entry(static_cast<IRBRGame*>(game_.as_game())) : nullptr;
    }

private:
    void* symbol(const char* name) { return reinterpret_cast<void*>(GetProcAddress(module_, name)); }

    fs::path copy_;
    HMODULE module_ = nullptr;
    testhost::RecordingGame game_;
};

// Every file below `dir`, relative, or (`remove`) each removed and the
// folders after them. By the system's wide functions: the C library's
// folder reading stops at MAX_PATH, and these folders go past it.
std::vector<std::wstring> walk_below(const std::wstring& dir, bool remove = false, const std::wstring& prefix = {}) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        const std::wstring path = dir + L"\\" + name;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (auto& below : walk_below(path, remove, prefix + name + L"\\")) names.push_back(below);
            if (remove) RemoveDirectoryW(path.c_str());
        } else {
            names.push_back(prefix + name);
            if (remove) DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}
std::vector<std::wstring> wide_files_below(const fs::path& dir) { return walk_below(dir.wstring()); }
void remove_folder(const fs::path& dir) {
    walk_below(dir.wstring(), true);
    RemoveDirectoryW(dir.wstring().c_str());
}

// `root`, then folders of g's, making a game folder whose text, with its
// final backslash, is `chars` long.
fs::path folder_of_length(const fs::path& root, std::size_t chars) {
    std::size_t left = chars - root.string().size() - 1;  // each name and the backslash before it
    fs::path folder = root;
    while (left > 0) {
        std::size_t n = std::min<std::size_t>(left - 1, 200);  // a name fits any file system
        if (left - 1 - n == 1) --n;                            // no name of nothing next
        folder /= std::string(n, 'g');
        left -= n + 1;
    }
    return folder;
}

// Where the game is, and whether the loader can work there. It builds
// nothing longer than "<game>\grndata\Gravelrunner.dll.sig.download", 37
// characters below a game folder, with the ANSI functions, which take at
// most MAX_PATH - 1 = 259: a game folder of 222 characters is the longest.
// A folder the ANSI code page cannot spell (or spells only by a look-alike,
// "R" for "Ŕ") is no folder to the loader either. Refused, it shows why and
// touches no file at all: none in the working folder (which an empty game
// folder would mean), none in the game folder, none in a look-alike's.
struct FolderCase {
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::size_t chars;         // the game folder's length, or 0 for...
    const wchar_t* spelled;    // ...a game folder of that name
    bool refused;
    const wchar_t* lookAlike;  // a folder of that name beside it, with a plug-in of its own
};

class LoaderFolders : public LoaderTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(LoaderFolders, AreUsedWhenEveryPathFitsOrRefusedWithoutTouchingAFile) {
    const FolderCase& c = GetParam();
    const fs::path root = game.string() + "-folders";
    remove_folder(root);
    const fs::path gameFolder = c.chars ? folder_of_length(root, c.chars) : root / c.spelled;
    if (c.chars) {
        ASSERT_EQ(gameFolder.string().size() + 1, c.chars);
    } else {
        // The premise: this code page has no such letters (Wine's default is 1252).
        BOOL replaced = FALSE;
        const std::wstring name = c.spelled;
        char out[64];
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), static_cast<int>(name.size()), out,
                            sizeof out, nullptr, &replaced);
        if (GetACP() == CP_UTF8 || !replaced) GTEST_SKIP() << "the ANSI code page " << GetACP() << " spells it";
        // And a file system that can hold the name: Wine names its files in
        // the Unix locale's character set, which may not have these letters.
        std::error_code ec;
        fs::create_directories(gameFolder / "grndata", ec);
        if (ec) GTEST_SKIP() << "no folder of that name here (a Unix locale without these letters?): " << ec.message();
    }
    install(gameFolder, fake_main(), sig(fake_main(), Role::dll, kFloor));
    if (c.lookAlike) install(root / c.lookAlike, declining_main(), sig(declining_main(), Role::dll, kNewest));
    const std::string zip = package();
    server.push(ok(zip));
    server.push(ok(sig(zip, Role::zip)));
    platform::testing::MessageBoxWatcher boxes;
    void* object = nullptr;
    const std::vector<std::wstring> before = wide_files_below(root);
    {
        WideLoaded loader(gameFolder);
        ASSERT_TRUE(loader.loaded()) << GetLastError();
        loader.set_server(server.port());
        object = loader.create();
        if (!c.refused && object) {
            EXPECT_EQ(testhost::call_slot<const char*>(object, rbr::plugin_slot::GetPluginName),
                      std::string(kFakeName));
        }
    }
    const std::vector<std::wstring> after = wide_files_below(root);
    if (c.refused) {
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{kFolderMessage});
        EXPECT_EQ(after, before);
    } else {
        EXPECT_NE(object, nullptr);
        EXPECT_TRUE(boxes.texts().empty());
        EXPECT_EQ(platform::testing::file_bytes(gameFolder / "grndata" / "Gravelrunner.loaded"), record(kFloor));
    }
    EXPECT_TRUE(server.requests(1, 300).empty());
    // Nothing in the working folder, where an empty game folder would put it.
    EXPECT_TRUE(platform::testing::files_below(game).empty());
    remove_folder(root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderFolders,
    ::testing::Values(FolderCase{"LongestPathBelowJustFits", 222, nullptr, false, nullptr},
                      FolderCase{"LongestPathBelowPassesMaxPath", 223, nullptr, true, nullptr},
                      FolderCase{"PathOfMaxPathOrMore", 300, nullptr, true, nullptr},
                      FolderCase{"CyrillicLetters", 0, L"\u0420\u0430\u043b\u043b\u0438", true, nullptr},
                      FolderCase{"CjkLetters", 0, L"\u62c9\u529b\u8d5b", true, nullptr},
                      FolderCase{"LetterWithALookAlike", 0, L"\u0154ally", true, L"Rally"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    const fs::path dir = fs::temp_directory_path() / ("grn-held-file-" + std::to_string(platform::current_process_id()));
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
