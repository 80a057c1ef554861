// The simulator: the plug-in in a terminal, without the game. It starts the
// reference service with its demo data, lays out a demo game folder pointed at
// the service by a redirect file, loads the plug-in through the test host and
// plays the game's part: menu frames, keys, and stages driven with generated
// times. Scriptable (--keys, --screen) for end-to-end tests and docs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "demo_game.h"
#include "host_memory.h"
#include "member_call.h"
#include "platform/terminal.h"
#include "platform/testing.h"
#include "picture.h"
#include "plugin_host.h"
#include "code_page.h"
#include "screen.h"
#include "service.h"

namespace fs = std::filesystem;
namespace term = platform::terminal;

namespace {

constexpr char kUsage[] =
    "usage: grn_sim [options]\n"
    "  Runs the Gravelrunner plug-in against the reference rally service, with the\n"
    "  game's menu page drawn as text. Keys: arrows, Enter, Backspace, Escape, F1,\n"
    "  printable characters; Ctrl-C or Ctrl-Q leaves.\n"
    "options:\n"
    "  --keys LIST      scripted mode: press these keys, then stop. LIST is comma\n"
    "                   separated: up down left right enter back esc f1 wait,\n"
    "                   a single character, or text=WORD to type WORD (UTF-8,\n"
    "                   typed as the game's code-page bytes); keys\n"
    "                   joined by + are pressed with no frame between them (keys\n"
    "                   while a stage is prepared); service-stop and service-start\n"
    "                   stop the reference service and start it again;\n"
    "                   idle runs frames until the plug-in is idle (no request\n"
    "                   queued or in flight, no worker at work, no start being\n"
    "                   prepared, no dialog waiting on the network), failing\n"
    "                   with what was still busy after --idle-limit-ms;\n"
    "                   expect=REGEX fails the run unless the screen (its rows\n"
    "                   joined by blanks) matches REGEX at that point\n"
    "  --screen FILE    scripted mode: write the final screen as text to FILE\n"
    "                   (without it the screen goes to standard output)\n"
    "  --log FILE       write the final frame's drawing calls to FILE\n"
    "  --png FILE       scripted mode: write the final frame as a 640x480 picture\n"
    "  --png-stage FILE write a frame of the last stage driven (after its second\n"
    "                   checkpoint) as a picture; interactive: Ctrl-P writes the\n"
    "                   current frame as screen-N.png into the game folder\n"
    "  --dir DIR        working folder for the game folder and the service's\n"
    "                   database (default: build/sim); reused by the next start\n"
    "  --player NAME    the player name the game reports (default: Player)\n"
    "  --seed N         seed for the generated stage times (default: 1)\n"
    "  --step-ms N      scripted mode: milliseconds of frames after each key (default 300)\n"
    "  --idle-limit-ms N  scripted mode: how long idle waits before it fails (default 60000)\n"
    "  --menu-on-stage  draw the plug-in's menu once in the middle of each stage, as\n"
    "                   a player who opens it while driving\n"
    "  --frame-after-result  run one more stage frame after each stage's result,\n"
    "                   before the next menu draw, as the game may\n"
    "  --stop-service-at-result  stop the reference service just before the first\n"
    "                   stage's result (the network gone while driving); the key\n"
    "                   service-start brings it back\n"
    "  --lose-upload-reply  the service stores the first result upload but its\n"
    "                   reply never arrives (the connection closes)\n"
    "  --drop-uploads N the service reads the first N stage result uploads of this\n"
    "                   start and closes their connections unanswered, storing\n"
    "                   nothing (the send fails on the way)\n"
    "  --no-service     start no service: the redirect file names a loopback address\n"
    "                   where nothing listens (the service is down)\n"
    "  --help           this text\n"
    "Relative paths (FILE, DIR) are taken from the folder grn_sim was started in.\n";

struct Options {
    std::optional<std::vector<std::string>> keys;
    std::string screenFile, logFile, pngFile, stagePngFile, dir = "build/sim", player = "Player";
    unsigned seed = 1;
    int stepMs = 300;
    int idleLimitMs = 60000;
    bool noService = false;
    bool menuOnStage = false;
    bool frameAfterResult = false;
    bool stopServiceAtResult = false;
    bool loseUploadReply = false;
    int dropUploads = 0;
};

bool parse(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--no-service") {
            o.noService = true;
            continue;
        }
        if (a == "--menu-on-stage") {
            o.menuOnStage = true;
            continue;
        }
        if (a == "--frame-after-result") {
            o.frameAfterResult = true;
            continue;
        }
        if (a == "--lose-upload-reply") {
            o.loseUploadReply = true;
            continue;
        }
        if (a == "--stop-service-at-result") {
            o.stopServiceAtResult = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + a;
            return false;
        }
        const std::string v = argv[++i];
        if (a == "--keys") {
            std::vector<std::string> keys;
            std::stringstream ss(v);
            for (std::string k; std::getline(ss, k, ',');)
                if (!k.empty()) keys.push_back(k);
            o.keys = keys;
        } else if (a == "--screen") {
            o.screenFile = v;
        } else if (a == "--log") {
            o.logFile = v;
        } else if (a == "--dir") {
            o.dir = v;
        } else if (a == "--player") {
            o.player = v;
        } else if (a == "--seed") {
            o.seed = static_cast<unsigned>(std::stoul(v));
        } else if (a == "--png") {
            o.pngFile = v;
        } else if (a == "--png-stage") {
            o.stagePngFile = v;
        } else if (a == "--step-ms") {
            o.stepMs = std::stoi(v);
        } else if (a == "--drop-uploads") {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 0 || n > 1000) {
                error = "bad count after --drop-uploads: " + v;
                return false;
            }
            o.dropUploads = static_cast<int>(n);
        } else if (a == "--idle-limit-ms") {
            o.idleLimitMs = std::stoi(v);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

// The files named on the command line belong to the caller: relative ones are
// taken from the folder the simulator was started in, not from the game
// folder it runs the plug-in in.
void anchor_outputs(Options& o) {
    // This has to run before main changes the current folder, because fs::absolute resolves
    // against the folder that is current at the call. Empty names stay empty, since later code
    // reads them as "not asked for".
    for (std::string* path : {&o.screenFile, &o.logFile, &o.pngFile, &o.stagePngFile})
        if (!path->empty()) *path = fs::absolute(*path).string();
}

// One frame's drawing calls as a 640 x 480 picture.
bool write_picture(const std::vector<testhost::GameCall>& calls, const std::string& path) {
    // Each call builds its own Picture, so the fonts are loaded again and the canvas starts fresh.
    // A font failure and a failed write share the message below: the first is copied from the
    // constructor's error, the second is filled in by write_png.
    sim::Picture picture;
    std::string error = picture.error();
    if (picture.ready()) {
        picture.draw(calls);
        if (picture.write_png(path, error)) return true;
    }
    std::fprintf(stderr, "grn_sim: %s\n", error.c_str());
    return false;
}

// The game's replay routine (a member function of the game): the simulator
// shows the name it was asked to save a replay under.
std::string g_savedReplay;
// The Game constructor writes a jump to this function over the game's own routine, so the
// signature and the member calling convention must match what callers of that address pass. A null
// name is stored as an empty string, which drive_stage reads as "no replay saved".
void TESTHOST_MEMBER save_replay(void*, const char* name, std::uint32_t, std::uint32_t, int) {
    g_savedReplay = name ? name : "";
}

// The game's side while the simulator runs.
class Game {
public:
    // The host must already be loaded, since its module is asked for a symbol here. The host and
    // the window are kept by reference and must outlive this object, and the callback below holds
    // `this`, so the object must stay where it was built.
    Game(testhost::PluginHost& host, platform::testing::GameWindow& window, const Options& o)
        : host_(host), window_(window), rng_(o.seed), player_(o.player), stagePng_(o.stagePngFile),
          menuOnStage_(o.menuOnStage), frameAfterResult_(o.frameAfterResult) {
        frameHook_ = reinterpret_cast<std::uint32_t (*)()>(host.module().symbol("grn_frame_hook"));
        testhost::HostMemory::write_jump(rbr::addr::kReplaySave, reinterpret_cast<const void*>(&save_replay));
        // This only notes the map number; menu_frame drives the stage later, once the plug-in's
        // own call has returned. The number is copied because the recorded calls are cleared at
        // the next frame. It is taken from the first number of the newest recorded call.
        host_.game.onStartGame = [this] {
            const auto& c = host_.game.calls.back();
            stageMap_ = static_cast<int>(c.nums[0]);
        };
    }

    // One menu frame: the page drawn, the time ticked; a stage started from it is driven at once.
    void menu_frame(float dt) {
        // The recorded calls are cleared first, so the screen and `lastFrame_` hold this frame
        // alone and not the sum of earlier ones.
        host_.game.clear();
        host_.draw_front_end();
        host_.tick_front_end(dt);
        screen_.clear();
        screen_.draw(host_.game.calls);
        lastFrame_ = host_.game.calls;
        // The exchange empties `stageMap_` before the stage runs, so one start request drives one
        // stage. This call returns only when the whole stage and its results screen are over, and
        // `lastFrame_` then holds the last results frame.
        if (stageMap_) drive_stage(std::exchange(stageMap_, std::nullopt).value());
    }

    void press(const std::string& key) {
        using platform::testing::GameWindow;
        auto nav = [&](bool up, bool down, bool left, bool right, bool select) {
            host_.front_end_event(0, up, down, left, right, select);
        };
        if (key == "up") nav(true, false, false, false, false);
        else if (key == "down") nav(false, true, false, false, false);
        else if (key == "left") nav(false, false, true, false, false);
        else if (key == "right") nav(false, false, false, true, false);
        else if (key == "enter") nav(false, false, false, false, true);
        else if (key == "back" || key == "backspace") special(0x08);
        else if (key == "esc" || key == "escape") special(0x1B);
        else if (key == "f1") window_.send_key_down(0x70);
        else if (key.rfind("text=", 0) == 0) type(key.substr(5));
        else if (const auto one = sim::to_code_page(key); one && one->size() == 1) type(key);
    }

    sim::Screen& screen() { return screen_; }
    const std::vector<testhost::GameCall>& last_frame() const { return lastFrame_; }
    std::function<void()> on_stage_frame;
    // Runs once, just before the next stage's result.
    std::function<void()> before_result;

private:
    // Typed letters reach the plug-in as the game delivers them: one byte of
    // its code page each. A letter the code page lacks cannot be typed there.
    void type(const std::string& utf8) {
        const auto bytes = sim::to_code_page(utf8);
        if (!bytes) {
            const std::string why = "\"" + utf8 + "\" cannot be typed in the game's code page";
            std::fprintf(stderr, "grn_sim: %s\n", why.c_str());
            screen_.set_status(why);
            return;
        }
        for (char c : *bytes) host_.front_end_event(c, false, false, false, false, false);
    }

    // Backspace and Escape: the key goes to the game window (where the plug-in's
    // key handler sits) and, as a character, to the plug-in's menu.
    void special(unsigned vk) {
        // Emptied first, so that anything found in it after the key press came from this key. For
        // Escape, a non-empty list means the key got past the plug-in's handler to the game, which
        // is what the status below reports.
        window_.hostReceived.clear();
        window_.send_key_down(vk);
        host_.front_end_event(static_cast<char>(vk), false, false, false, false, false);
        if (vk == 0x1B && !window_.hostReceived.empty())
            screen_.set_status("(the game would leave the plug-in's menu here)");
    }

    // A stage as the game runs one: started, frames through the patched call,
    // two checkpoints and the result with plausible times, the results screen.
    void drive_stage(int map) {
        using testhost::HostMemory;
        // A car record for the tyre wear and the overlays.
        HostMemory::write<std::uint32_t>(rbr::addr::kCarRecordBase, 0x1000000);
        HostMemory::write<std::uint32_t>(0x1000000 + rbr::addr::kCarRecordOffset, 0x1100000);
        std::uniform_real_distribution<float> spread(0.95f, 1.10f);
        // The reference time depends on the map alone: map 71 leaves 1 after division by 7, so it
        // gets 250 seconds. The finish then lies between 0.95 and 1.10 times that, here 237.5 to
        // 275 seconds.
        const float reference = 240.0f + 10.0f * static_cast<float>(map % 7);
        const float finish = reference * spread(rng_);
        // The factors keep the times in order whatever is drawn: the first checkpoint falls at
        // about 0.31 to 0.36 of the finish and the second at about 0.61 to 0.71. A stage takes
        // three draws from `rng_` in a fixed order, so adding or moving a draw changes the times
        // that a given seed produces.
        const float cp1 = finish * 0.33f * spread(rng_) / 1.02f, cp2 = finish * 0.66f * spread(rng_) / 1.02f;
        // The stage is announced before its first frame and its checkpoints, in the order the
        // plug-in would see in the game.
        host_.stage_started(map, player_.c_str(), false);
        const int frames = 90;
        for (int f = 0; f < frames; ++f) {
            for (int t = 0; t < 32; ++t)  // the tyres wear as the stage goes on
                HostMemory::write<float>(0x1100000 + rbr::addr::kCarTyreState + 4 * t, 0.6f * f / frames);
            // With 90 frames, the first checkpoint comes at frame 30, the optional menu draw at 45
            // and the second checkpoint at 60. Each comes before that frame's hook runs, so the
            // frame can already react to it.
            if (f == frames / 3) host_.check_point(cp1, 1, player_.c_str());
            if (f == frames / 2 && menuOnStage_) host_.draw_front_end();
            if (f == 2 * frames / 3) host_.check_point(cp2, 2, player_.c_str());
            // For the picture, the split replies get the time a real stage gives them.
            if (!stagePng_.empty() && f > 2 * frames / 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stage_frame("stage " + std::to_string(map) + " driven by " + player_);
            // Written at the last frame, after the 29 slowed frames that follow the second
            // checkpoint, about 0.3 seconds in all. Each driven stage overwrites the file, so the
            // last one remains.
            if (f == frames - 1 && !stagePng_.empty()) write_picture(lastFrame_, stagePng_);
        }
        // The hook is taken out of the member before it is called, so it runs for one stage only.
        // It comes before handle_result because it is meant to change the conditions that the
        // result meets, such as a stopped service.
        if (before_result) std::exchange(before_result, nullptr)();
        host_.handle_result(cp1, cp2, finish, player_.c_str());
        if (frameAfterResult_) stage_frame("stage " + std::to_string(map) + " after its result");
        // Cleared so that a name from an earlier stage is not reported for this one. The loop
        // below looks at it again after each draw, so the status changes on the frame in which the
        // replay is saved.
        g_savedReplay.clear();
        for (int f = 0; f < 30; ++f) {
            host_.game.clear();
            host_.draw_results();
            show(g_savedReplay.empty() ? "results screen" : "results screen; replay saved as " + g_savedReplay);
        }
        // What the game would tell: the last stage, for the player and for scripted runs.
        char done[96];
        std::snprintf(done, sizeof done, "last stage: map %d, finish %.3f s", map, static_cast<double>(finish));
        lastStage_ = done + (g_savedReplay.empty() ? std::string() : ", replay " + g_savedReplay);
        // Set after the results loop, because each `show` in it replaces the status with its own
        // text.
        screen_.set_status(lastStage_);
    }

    // Runs only the plug-in's frame hook, without drawing the menu, which is how a frame looks
    // while driving. If the module has no such symbol, the frame is empty but is still shown.
    void stage_frame(const std::string& status) {
        host_.game.clear();
        if (frameHook_) frameHook_();
        show(status);
    }

    // The shared end of stage and results frames. The callback comes last, so that it finds the
    // finished screen, the status and `lastFrame_` already up to date.
    void show(const std::string& status) {
        screen_.clear();
        screen_.draw(host_.game.calls);
        screen_.set_status(status);
        lastFrame_ = host_.game.calls;
        if (on_stage_frame) on_stage_frame();
    }

    testhost::PluginHost& host_;
    platform::testing::GameWindow& window_;
    sim::Screen screen_;
    std::vector<testhost::GameCall> lastFrame_;
    std::mt19937 rng_;
    std::string player_;
    // Holds a map only between the plug-in's request to start a stage and the menu frame that
    // drives it.
    std::optional<int> stageMap_;
    std::string lastStage_;
    std::string stagePng_;
    bool menuOnStage_ = false;
    bool frameAfterResult_ = false;
    std::uint32_t (*frameHook_)() = nullptr;
};

// Simulators running at once (the tests of one run, two test runs side by
// side) each keep a loopback address of their own, also while their service
// is stopped (service-stop, --stop-service-at-result): a lock on a file per
// address, held until the simulator exits (the system lets go of it when the
// process ends, however). Without it a simulator started meanwhile takes the
// address that looks free, and the stopped service cannot listen there again.
class AddressClaim {
public:
    ~AddressClaim() { release(); }
    // True when this process now holds address `n`.
    bool claim(int n) {
        release();
        const fs::path path = fs::temp_directory_path() / ("grn_sim-127.0.0." + std::to_string(n) + ".lock");
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        release();
        return false;
    }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The redirect file names a host and the port is always 80, as in a player's
// installation: the service listens on port 80 of the first free loopback
// address from 127.0.0.64 up that no other simulator holds; again at `host`
// once it has one. The loader's journey tests take theirs from 127.0.0.2 up
// and the chaos driver from 127.0.0.100 up, without such a lock: the ranges
// keep them from taking a stopped simulator's address.
bool start_service(refservice::Service& service, AddressClaim& claim, const std::string& db, std::string& host,
                   std::string& error, int loseUploadReplies = 0, int dropUploads = 0) {
    for (int n = 64; n < 100; ++n) {
        if (host.empty() && !claim.claim(n)) continue;
        refservice::Options o;
        o.lose_upload_replies = loseUploadReplies;
        o.drop_uploads = dropUploads;
        o.address = host.empty() ? "127.0.0." + std::to_string(n) : host;
        o.port = 80;
        o.db = db;
        if (service.start(o, error)) {
            host = o.address;
            return true;
        }
        if (host.empty()) claim.release();
    }
    error += " (port 80 of a loopback address is needed: the redirect file names a host only; run as root)";
    return false;
}

// Binary mode keeps the line ends as they are in `text`, so the output can be compared byte for
// byte. An existing file is replaced.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Writes one line per call: the operation, its numbers, then its text in quotes, such as
// `WriteText 10 20.5 "Hi"`. With %g a number keeps six significant digits, so 1234567 appears as
// 1.23457e+06.
std::string call_log(const std::vector<testhost::GameCall>& calls) {
    std::string out;
    for (const auto& c : calls) {
        out += c.op;
        for (double v : c.nums) {
            char buf[32];
            std::snprintf(buf, sizeof buf, " %g", v);
            out += buf;
        }
        // An empty WriteText still gets its quotes, so a blank text can be told from a call that
        // carries none.
        if (!c.text.empty() || c.op == "WriteText") out += " \"" + c.text + "\"";
        out += "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error)) {
        std::fprintf(stderr, "grn_sim: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    anchor_outputs(o);
    const bool scripted = o.keys.has_value() || !term::is_tty();
    int rows = 0, cols = 0;
    if (!scripted) {
        if (term::size(&rows, &cols) && (rows < sim::Screen::kRows + 1 || cols < sim::Screen::kCols)) {
            std::fprintf(stderr, "grn_sim: the terminal has %d x %d cells; it needs at least %d x %d\n", cols, rows,
                         sim::Screen::kCols, sim::Screen::kRows + 1);
            return 2;
        }
    }

    const fs::path work = fs::absolute(o.dir);
    const fs::path gameDir = work / "game";
    const std::string pluginPath = testhost::PluginHost::default_plugin_path();
    if (!demo::lay_out_game_folder(gameDir.string(), error)) {
        std::fprintf(stderr, "grn_sim: %s\n", error.c_str());
        return 1;
    }
    refservice::Service service;
    AddressClaim claim;
    std::string serviceHost;
    if (o.noService) serviceHost = "127.0.0.254";  // nothing listens there
    if (!o.noService &&
        !start_service(service, claim, (work / "service.db").string(), serviceHost, error, o.loseUploadReply ? 1 : 0,
                       o.dropUploads)) {
        std::fprintf(stderr, "grn_sim: cannot start the reference service: %s\n", error.c_str());
        return 1;
    }
    if (!demo::write_redirect(gameDir.string(), serviceHost, error)) {
        std::fprintf(stderr, "grn_sim: %s\n", error.c_str());
        return 1;
    }
    fs::current_path(gameDir);

    platform::testing::MessageBoxWatcher boxes;
    platform::testing::GameWindow window;
    testhost::PluginHost host(rbr::addr::kSupportedBuildByte, pluginPath);
    if (!host.loaded()) {
        std::fprintf(stderr, "grn_sim: cannot load %s: %s\n", pluginPath.c_str(), host.load_error().c_str());
        return 1;
    }
    if (!host.create()) {
        std::fprintf(stderr, "grn_sim: the plug-in did not start (RBR_CreatePlugin returned null)\n");
        for (const auto& m : boxes.texts()) std::fprintf(stderr, "  message box: %s\n", m.c_str());
        return 1;
    }
    Game game(host, window, o);
    if (o.stopServiceAtResult) game.before_result = [&service] { service.stop(); };

    if (scripted) {
        // A step lasts its time and at least as many frames as that time
        // holds on an idle machine: the plug-in's workers advance a step a
        // frame, so on a busy machine a step made of time alone would give
        // them fewer steps and the same keys would meet another screen.
        auto frames_for = [&](int ms) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            const int least = ms / 10;
            int frames = 0;
            do {
                game.menu_frame(1.0f / 60);
                ++frames;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } while (std::chrono::steady_clock::now() < end || frames < least);
        };
        // What the plug-in is still at (the test query grn_test_busy); the
        // empty text when it is idle.
        using BusyQuery = long (*)(char*, unsigned long);
        const auto busyQuery = reinterpret_cast<BusyQuery>(host.module().symbol("grn_test_busy"));
        auto busy = [&]() -> std::string {
            std::string text(4096, '\0');
            long n = busyQuery(text.data(), text.size());
            if (n == -1) return "no plug-in running";
            const bool failed = n < -1;
            if (failed) n = -1 - n;
            text.resize(std::min<std::size_t>(static_cast<std::size_t>(n), text.size() - 1));
            return failed ? "the busy report failed: " + text : text;
        };
        // Idle means idle over a few frames in a row: a dialog entered by the
        // last key may start its work at its first draw, and a reply just
        // over is read by the next frame.
        constexpr int kQuietFrames = 5;
        auto until_idle = [&](std::string& still) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.idleLimitMs);
            int quiet = 0;
            while (quiet < kQuietFrames) {
                game.menu_frame(1.0f / 60);
                still = busy();
                quiet = still.empty() ? quiet + 1 : 0;
                if (quiet == 0 && std::chrono::steady_clock::now() >= end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        };
        // The screen as one line, its rows joined by blanks, for expect=.
        auto screen_line = [&] {
            std::string text = game.screen().text();
            for (char& c : text)
                if (c == '\n') c = ' ';
            return text;
        };
        // The title of what is shown: the first line that is not blank.
        auto shown = [&] {
            std::stringstream rows(game.screen().text());
            for (std::string row; std::getline(rows, row);) {
                const auto first = row.find_first_not_of(' ');
                if (first != std::string::npos) return row.substr(first);
            }
            return std::string();
        };
        auto write_outputs = [&] {
            const std::string screen = game.screen().text();
            if (o.screenFile.empty())
                std::fputs(screen.c_str(), stdout);
            else
                write_file(o.screenFile, screen);
            if (!o.logFile.empty()) write_file(o.logFile, call_log(game.last_frame()));
            return o.pngFile.empty() || write_picture(game.last_frame(), o.pngFile);
        };
        if (!busyQuery && std::find(o.keys->begin(), o.keys->end(), "idle") != o.keys->end()) {
            std::fprintf(stderr, "grn_sim: the plug-in has no grn_test_busy query: idle cannot be used\n");
            return 1;
        }
        const std::string db = (work / "service.db").string();
        frames_for(o.stepMs);
        int step = 0;
        for (const auto& k : *o.keys) {
            ++step;
            if (k == "idle") {
                std::string still;
                if (!until_idle(still)) {
                    write_outputs();
                    std::fprintf(stderr, "grn_sim: step %d (idle): still busy after %d ms:\n%s\nthe screen:\n%s", step,
                                 o.idleLimitMs, still.c_str(), game.screen().text().c_str());
                    return 3;
                }
                std::fprintf(stderr, "grn_sim: step %d idle: %s\n", step, shown().c_str());
                continue;
            }
            if (k.rfind("expect=", 0) == 0) {
                const std::string pattern = k.substr(7);
                bool matches = false;
                try {
                    matches = std::regex_search(screen_line(), std::regex(pattern));
                } catch (const std::regex_error& e) {
                    std::fprintf(stderr, "grn_sim: step %d: expect=%s is no regular expression: %s\n", step,
                                 pattern.c_str(), e.what());
                    return 2;
                }
                if (!matches) {
                    write_outputs();
                    std::fprintf(stderr, "grn_sim: step %d: the screen does not match '%s':\n%s", step,
                                 pattern.c_str(), game.screen().text().c_str());
                    return 4;
                }
                continue;
            }
            if (k == "service-stop") {
                service.stop();
            } else if (k == "service-start" && !o.noService) {
                // Again at the address that the redirect file names.
                if (!start_service(service, claim, db, serviceHost, error)) {
                    std::fprintf(stderr, "grn_sim: cannot start the reference service again: %s\n", error.c_str());
                    return 1;
                }
            } else if (k != "wait") {
                std::stringstream together(k);
                for (std::string key; std::getline(together, key, '+');)
                    if (!key.empty()) game.press(key);
            }
            frames_for(o.stepMs);
            // What was typed stays out of the log: it may be a password.
            const std::string named = k.rfind("text=", 0) == 0 ? "text=(" + std::to_string(k.size() - 5) + " characters)" : k;
            std::fprintf(stderr, "grn_sim: step %d %s: %s\n", step, named.c_str(), shown().c_str());
        }
        if (!write_outputs()) return 1;
        return 0;
    }

    int pictures = 0;
    std::string lastPicture;
    std::string typed;
    term::RawMode raw;
    game.on_stage_frame = [&] {
        term::write(game.screen().ansi(cols));
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    };
    while (!term::interrupted()) {
        const term::KeyPress k = term::read_key(33);
        if (k.key == term::Key::quit) break;
        switch (k.key) {
            case term::Key::up: game.press("up"); break;
            case term::Key::down: game.press("down"); break;
            case term::Key::left: game.press("left"); break;
            case term::Key::right: game.press("right"); break;
            case term::Key::enter: game.press("enter"); break;
            case term::Key::backspace: game.press("back"); break;
            case term::Key::escape: game.press("esc"); break;
            case term::Key::f1: game.press("f1"); break;
            case term::Key::picture: {
                const std::string name = "screen-" + std::to_string(++pictures) + ".png";
                if (write_picture(game.last_frame(), name)) lastPicture = "wrote " + (gameDir / name).string();
                break;
            }
            case term::Key::character: {
                // A terminal letter beyond ASCII comes as its UTF-8 bytes, one read each.
                typed += k.ch;
                const auto lead = static_cast<unsigned char>(typed[0]);
                const std::size_t need = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
                if (typed.size() >= need) game.press("text=" + std::exchange(typed, std::string()));
                break;
            }
            default: break;
        }
        game.menu_frame(1.0f / 30);
        game.screen().set_status(lastPicture.empty() ? "Gravelrunner simulator - service at " + serviceHost +
                                                           " - Ctrl-P picture - Ctrl-C or Ctrl-Q leaves"
                                                     : lastPicture);
        lastPicture.clear();
        term::write(game.screen().ansi(cols));
    }
    return 0;
}
