// The player's whole journey with the update loader. This program plays the
// service's side: it publishes releases with the release tool (signed with
// this build's test key), runs the reference service on port 80 of a loopback
// address, as a player's redirect file needs, and reads the service's
// database. Each game session is a process of its own, as the game is: this
// program started again with --game, which loads the loader's test build from
// <game>\Plugins through the test host and plays the player's part on the
// menu, reporting what it saw to a file the test reads.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sqlite3.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config_file.h"
#include "demo_game.h"
#include "host_memory.h"
#include "member_call.h"
#include "platform/process.h"
#include "platform/test_files.h"
#include "platform/testing.h"
#include "plugin_host.h"
#include "release.h"
#include "screen.h"
#include "service.h"
#include "update_test_key.h"

extern const unsigned char service_conf[];
extern const std::size_t service_conf_size;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kFirstVersion[] = "0.40.1460";
// The passphrase of the release key this test keeps.
constexpr char kPassphrase[] = "journey test passphrase";
// The version the next-release build of the plug-in was made with (CMakeLists.txt).
constexpr char kNextVersion[] = "0.40.1461";

// ---------------------------------------------------------------------------
// The game's side, in the child process.

// What a session saw, as "key=value" lines, each written as soon as it is
// known: a session that fails half way still tells how far it came.
class Report {
public:
    explicit Report(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    void put(const std::string& key, std::string value) {
        for (char& c : value)
            if (c == '\n' || c == '\r') c = '|';
        out_ << key << '=' << value << '\n';
        out_.flush();
    }

private:
    std::ofstream out_;
};

std::string g_savedReplay;
void TESTHOST_MEMBER save_replay(void*, const char* name, std::uint32_t, std::uint32_t, int) {
    g_savedReplay = name ? name : "";
}

// The menu as the game runs it: frames drawn and ticked, keys pressed, the
// page read as text (the simulator's screen), a stage driven when the
// plug-in starts one.
class Session {
public:
    explicit Session(testhost::PluginHost& host) : host_(host) {
        using testhost::HostMemory;
        HostMemory::write_jump(rbr::addr::kReplaySave, reinterpret_cast<const void*>(&save_replay));
        HostMemory::write<std::uint32_t>(rbr::addr::kCarRecordBase, 0x1000000);
        HostMemory::write<std::uint32_t>(0x1000000 + rbr::addr::kCarRecordOffset, 0x1100000);
        host_.game.onStartGame = [this] { stageMap_ = static_cast<int>(host_.game.calls.back().nums[0]); };
    }

    void frame() {
        host_.game.clear();
        host_.draw_front_end();
        host_.tick_front_end(1.0f / 60);
        screen_.clear();
        screen_.draw(host_.game.calls);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Frames until the page matches `pattern`, for at most `seconds`.
    bool until(const std::string& pattern, int seconds = 120) {
        const std::regex re(pattern);
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        do {
            frame();
            if (std::regex_search(screen_.text(), re)) return true;
        } while (Clock::now() < end && !stageMap_);
        return false;
    }

    // Frames until the plug-in has handed the game a stage.
    bool until_stage_started(int seconds = 120) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!stageMap_ && Clock::now() < end) frame();
        return stageMap_.has_value();
    }

    void press_select() { host_.front_end_event(0, false, false, false, false, true); }
    void type(const std::string& text) {
        for (char c : text) host_.front_end_event(c, false, false, false, false, false);
    }

    // The stage as the game runs it: started, its frames, two checkpoints and
    // the result, then the results screen. Returns the finish time.
    float drive_stage() {
        using testhost::HostMemory;
        const int map = *stageMap_;
        stageMap_.reset();
        const float finish = 240.0f + static_cast<float>(map % 7) * 10.0f + 3.25f;
        const float cp1 = finish / 3, cp2 = 2 * finish / 3;
        const char* player = "Player";
        host_.stage_started(map, player, false);
        const int frames = 60;
        for (int f = 0; f < frames; ++f) {
            for (int t = 0; t < 32; ++t)
                HostMemory::write<float>(0x1100000 + rbr::addr::kCarTyreState + 4 * t, 0.5f * f / frames);
            if (f == frames / 3) host_.check_point(cp1, 1, player);
            if (f == 2 * frames / 3) host_.check_point(cp2, 2, player);
            stage_frame();
        }
        host_.handle_result(cp1, cp2, finish, player);
        for (int f = 0; f < 30; ++f) {
            host_.game.clear();
            host_.draw_results();
        }
        return finish;
    }

    std::string text() const { return screen_.text(); }

private:
    // The game's frame code calls the plug-in's hook through the call it
    // patched. Only 32-bit code reaches the hook from the host's address with
    // that call; the 64-bit test build drives the stage without frames.
    void stage_frame() {
#if defined(__i386__)
        using testhost::HostMemory;
        if (HostMemory::read<std::uint8_t>(rbr::addr::kFrameCall) != 0xE8) return;
        HostMemory::write<std::uint8_t>(rbr::addr::kFrameCall + rbr::addr::kFrameCallLength, 0xC3);
        HostMemory::write<std::uint32_t>(rbr::addr::kFrameCallResult, 0);
        host_.game.clear();
        reinterpret_cast<std::uint32_t (*)()>(rbr::addr::kFrameCall)();
#endif
    }

    testhost::PluginHost& host_;
    sim::Screen screen_;
    std::optional<int> stageMap_;
};

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : " / ") + t;
    return out;
}

// One start of the game. `what` is "rally" (log in, the first rally's first
// stage driven) or "login" (log in only).
int game_session(const fs::path& game, const fs::path& reportPath, const std::string& what, const std::string& user,
                 const std::string& password) {
    Report report(reportPath);
    std::error_code ec;
    fs::current_path(game, ec);
    if (ec) {
        report.put("fault", "cannot enter the game folder: " + ec.message());
        return 1;
    }
    platform::testing::MessageBoxWatcher boxes;
    platform::testing::DialogWatcher dialogs("Please Wait..", 1002);
    platform::testing::GameWindow window;
    testhost::PluginHost host(rbr::addr::kSupportedBuildByte, platform::executable_dir() + "GRNstub-test.dll",
                              (game / "Plugins").string());
    if (!host.loaded()) {
        report.put("fault", "the loader did not load: " + host.load_error());
        return 1;
    }
    const auto started = Clock::now();
    void* object = host.create();
    report.put("start_seconds", std::to_string(std::chrono::duration<double>(Clock::now() - started).count()));
    report.put("dialogs", std::to_string(dialogs.shown()));
    report.put("dialog_texts", joined(dialogs.texts()));
    report.put("messages", joined(boxes.texts()));
    if (!object) {
        report.put("fault", "the loader returned no plug-in");
        return 1;
    }
    report.put("name", host.name());

    Session s(host);
    auto step = [&](const std::string& pattern, const char* what_for) {
        if (s.until(pattern)) return true;
        report.put("fault", std::string("waiting for ") + what_for + "; the page: " + s.text());
        std::fprintf(stderr, "journey: no %s; the page:\n%s\n", what_for, s.text().c_str());
        return false;
    };
    if (!step("Gravelrunner v[0-9]+[.][0-9]+[.][0-9]+", "the main menu")) return 1;
    std::smatch m;
    const std::string menu = s.text();
    std::regex_search(menu, m, std::regex("Gravelrunner v([0-9]+[.][0-9]+[.][0-9]+)"));
    report.put("shown_version", m[1]);
    if (!step("Online Rally", "the Online Rally entry")) return 1;
    s.press_select();
    if (!step("Enter Username:", "the user name prompt")) return 1;
    s.type(user);
    s.press_select();
    if (!step("Enter Password:", "the password prompt")) return 1;
    s.type(password);
    s.press_select();
    if (!step("Login Result[ \n]+OK", "the login's result")) return 1;
    report.put("login", "ok");
    if (what == "login") {
        host.destroy();
        report.put("done", "yes");
        return 0;
    }
    s.press_select();
    if (!step("Autumn Sprint +gravelrunner", "the rally list")) return 1;
    s.press_select();
    if (!step("Rally: Autumn Sprint[ \n]+Start", "the rally's page")) return 1;
    s.press_select();
    if (!step("Start stage 1:Kaihuavaara", "the stage's page")) return 1;
    s.press_select();
    if (!s.until_stage_started()) {
        report.put("fault", "the stage was never started; the page: " + s.text());
        return 1;
    }
    const float finish = s.drive_stage();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(finish));
    report.put("finish", text);
    if (!step("Rally Stage Results[\\s\\S]*[*][0-9]+ +" + user + " ", "the stage's results")) return 1;
    host.destroy();
    report.put("done", "yes");
    return 0;
}

// ---------------------------------------------------------------------------
// The service's side, in the test.

std::map<std::string, std::string> read_report(const fs::path& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Journeys running at once (two test runs side by side, each under its own
// Wine) each keep a loopback address of their own, also between the two
// starts, when the service is stopped and started again: a lock on a file per
// address, held until the test ends (the system lets go of it when the process
// ends, however). Without it a journey started meanwhile takes the address
// that looks free, and the second start's service cannot listen there again,
// or the game's requests reach the other journey's service. The file is in
// the machine's own /tmp when Wine shows it (drive Z:), so journeys of two
// Wine prefixes see each other's locks; Wine keeps such a lock as a lock of
// the Unix file.
class AddressClaim {
public:
    AddressClaim() = default;
    AddressClaim(const AddressClaim&) = delete;
    AddressClaim& operator=(const AddressClaim&) = delete;
    ~AddressClaim() { release(); }
    // True when this process now holds address `n`.
    bool claim(int n) {
        release();
        const std::string name = "grn_journey-127.0.0." + std::to_string(n) + ".lock";
        std::error_code ec;
        const fs::path shared = "Z:\\tmp";
        const fs::path dir = fs::is_directory(shared, ec) ? shared : fs::temp_directory_path();
        file_ = CreateFileW((dir / name).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED at{};
        if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
        release();
        return false;
    }
    void release() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

struct StageTime {
    int rally = 0, stage = 0;
    double time = 0;
};

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("grn-journey-" + std::to_string(platform::current_process_id()));
        fs::remove_all(root_);
        game_ = root_ / "game";
        std::string error;
        ASSERT_TRUE(demo::lay_out_game_folder(game_.string(), error)) << error;
        fs::create_directories(game_ / "Plugins");
        // The service reads the settings the plug-ins were built with.
        std::ofstream(root_ / "service.conf", std::ios::binary)
            .write(reinterpret_cast<const char*>(service_conf), static_cast<std::streamsize>(service_conf_size));
        refservice::ConfigFile conf;
        ASSERT_TRUE(conf.load((root_ / "service.conf").string(), error)) << error;
        user_ = conf.get("demo_user");
        password_ = conf.get("demo_password");
        ASSERT_FALSE(user_.empty());
        write_key();
    }

    void TearDown() override {
        service_.stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // This build's test key as a deployment keeps its own (grn_release
    // keygen): a PEM file encrypted with AES-256-CBC, its passphrase given to
    // the release tool through the environment. The loader's test build
    // trusts its public half through the same key file mechanism
    // dist/GRNstub.dll is built with (cmake/update-key.cmake).
    void write_key() {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, grn::testkey::private_seed,
                                         sizeof grn::testkey::private_seed),
            EVP_PKEY_free);
        ASSERT_TRUE(key);
        key_ = root_ / "release-key.pem";
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(key_.string().c_str(), "wb"), BIO_free);
        ASSERT_TRUE(out);
        ASSERT_EQ(PEM_write_bio_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                           const_cast<char*>(kPassphrase)),
                  1);
    }

    // The release tool over a dist folder holding the loader's test build and
    // `plugin` (a library of this build) as the two deliverables. Returns the
    // folder the service publishes.
    fs::path publish(const std::string& plugin, const std::string& version) {
        const fs::path dist = root_ / ("dist-" + version), out = root_ / ("release-" + version);
        fs::create_directories(dist);
        const fs::path bin = platform::executable_dir();
        fs::copy_file(bin / "GRNstub-test.dll", dist / "GRNstub.dll", fs::copy_options::overwrite_existing);
        fs::copy_file(bin / plugin, dist / "Gravelrunner.dll", fs::copy_options::overwrite_existing);
        grn::release::Options options;
        options.dist = dist.string();
        options.out = out.string();
        options.key = key_.string();
        std::string publicKey, error;
        grn::stub::Version signedVersion;
        _putenv_s("GRN_RELEASE_KEY_PASSPHRASE", kPassphrase);
        EXPECT_TRUE(grn::release::make_release(options, publicKey, signedVersion, error)) << error;
        _putenv_s("GRN_RELEASE_KEY_PASSPHRASE", "");
        EXPECT_EQ(publicKey, grn::testkey::public_key_hex);
        // The version signed is the one the library was built as.
        EXPECT_EQ(grn::stub::version_text(signedVersion), version);
        return out / "service";
    }

    // The service naming `version` and publishing `files`, at the address the
    // game's redirect file names (the first from 127.0.0.2 on that no other
    // journey holds and where the service can listen).
    void serve(const std::string& version, const fs::path& files) {
        service_.stop();
        std::string error;
        for (int n = 2; n < 64; ++n) {
            if (address_.empty() && !claim_.claim(n)) continue;
            refservice::Options o;
            o.address = address_.empty() ? "127.0.0." + std::to_string(n) : address_;
            o.port = 80;
            o.db = (root_ / "service.db").string();
            o.config = (root_ / "service.conf").string();
            o.version = version;
            o.loader_files = files.string();
            if (service_.start(o, error)) {
                if (address_.empty()) {
                    address_ = o.address;
                    ASSERT_TRUE(demo::write_redirect(game_.string(), address_, error)) << error;
                }
                return;
            }
            if (!address_.empty()) break;
            claim_.release();
        }
        FAIL() << "the service did not start on port 80 of a loopback address: " << error;
    }

    // One start of the game, in a process of its own.
    std::map<std::string, std::string> play(const std::string& what) {
        const fs::path report = root_ / ("session-" + std::to_string(++sessions_) + ".txt");
        char exe[MAX_PATH];
        GetModuleFileNameA(nullptr, exe, sizeof exe);
        std::string command = "\"" + std::string(exe) + "\" --game \"" + game_.string() + "\" \"" +
                              report.string() + "\" " + what + " " + user_ + " " + password_;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        if (!CreateProcessA(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot start a game session: error " << GetLastError();
            return {};
        }
        // The emulated machine runs 32-bit code a few times slower than a
        // player's; a session takes well under a minute there.
        const DWORD waited = WaitForSingleObject(pi.hProcess, 400'000);
        DWORD rc = 1;
        if (waited != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, 10'000);
            ADD_FAILURE() << "the game session did not end";
        }
        GetExitCodeProcess(pi.hProcess, &rc);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        auto values = read_report(report);
        values["exit"] = std::to_string(rc);
        return values;
    }

    // Every stage time the service stored for the demo player.
    std::vector<StageTime> stage_times() {
        std::vector<StageTime> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((root_ / "service.db").string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open the service's database";
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT rally_id, stage_no, time3 FROM stage_times WHERE driver = ?1 ORDER BY rally_id, stage_no",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, user_.c_str(), -1, SQLITE_TRANSIENT);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), sqlite3_column_double(st, 2)});
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    // A session that ran to its end on the plug-in `plugin` of this build,
    // installed from the release published as `version`.
    void expect_running(std::map<std::string, std::string>& session, const std::string& plugin,
                        const std::string& version) {
        EXPECT_EQ(session["exit"], "0") << session["fault"];
        EXPECT_EQ(session["fault"], "");
        EXPECT_EQ(session["done"], "yes");
        // The service on loopback answers at once: the dialog may close
        // before the watcher sees it, so one is a ceiling (no second dialog:
        // the package was taken, not the plain library after it).
        EXPECT_LE(std::stoi("0" + session["dialogs"]), 1);
        EXPECT_EQ(session["messages"], "");
        EXPECT_EQ(session["shown_version"], version);
        EXPECT_EQ(session["login"], "ok");
        EXPECT_TRUE(installed() == built(plugin));
        EXPECT_TRUE(package() == published(version));
        EXPECT_EQ(last_loaded(), version + " " + grn::testkey::public_key_hex + "\n");
    }

    std::string installed() { return platform::testing::file_bytes(game_ / "grndata" / "Gravelrunner.dll"); }
    std::string package() { return platform::testing::file_bytes(game_ / "grndata" / "Gravelrunner.zip"); }
    std::string published(const std::string& version) {
        return platform::testing::file_bytes(root_ / ("release-" + version) / "service" / "Gravelrunner.zip");
    }
    std::string last_loaded() { return platform::testing::file_bytes(game_ / "grndata" / "Gravelrunner.loaded"); }
    static std::string built(const std::string& name) {
        return platform::testing::file_bytes(fs::path(platform::executable_dir()) / name);
    }

    fs::path root_, game_, key_;
    std::string user_, password_, address_;
    AddressClaim claim_;
    refservice::Service service_;
    int sessions_ = 0;
};

TEST_F(Journey, TheLoaderInstallsTheReleaseWhichDrivesAStageThenANewerReleaseReplacesIt) {
    const auto t0 = Clock::now();
    // First start: nothing installed. The loader downloads the published
    // package behind its dialog, checks it, unpacks it and starts it; the
    // plug-in logs in and drives the first stage of a rally.
    serve(kFirstVersion, publish("Gravelrunner.dll", kFirstVersion));
    auto first = play("rally");
    expect_running(first, "Gravelrunner.dll", kFirstVersion);
    const auto times = stage_times();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].stage, 1);
    EXPECT_NEAR(times[0].time, std::stod(first["finish"].empty() ? "-1" : first["finish"]), 0.01);

    // Second start, a newer release published: the installed plug-in
    // declines, the loader fetches the newer one, and that one runs.
    serve(kNextVersion, publish("Gravelrunner_next.dll", kNextVersion));
    auto second = play("login");
    expect_running(second, "Gravelrunner_next.dll", kNextVersion);
    EXPECT_EQ(stage_times().size(), 1u);
    std::printf("journey: first start %s s to the plug-in (dialogs seen: %s), second %s s (%s); whole journey %.1f s\n",
                first["start_seconds"].c_str(), first["dialogs"].c_str(), second["start_seconds"].c_str(),
                second["dialogs"].c_str(), std::chrono::duration<double>(Clock::now() - t0).count());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--game") == 0) return game_session(argv[2], argv[3], argv[4], argv[5], argv[6]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
