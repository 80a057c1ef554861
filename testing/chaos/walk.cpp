// The walk: what the game does next. Each step draws one event from the
// table of the moment (the menu, a start being prepared, a stage handed to
// the game) and performs it through the test host (docs/chaos.md, "What it
// does").
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include "driver.h"
#include "host_memory.h"

namespace chaos {

namespace {

// ---------------------------------------------------------------------------
// Odd values the game could hand over
// ---------------------------------------------------------------------------

float odd_time(chaos::Rng& rng) {
    const float odd[] = {0.0f,
                         -0.0f,
                         -1.0f,
                         -61.23f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         1e30f,
                         -1e30f,
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min(),
                         2147483648.0f,
                         21474836.0f,
                         4294967296.0f,
                         61.23f,
                         0.53f,
                         6000.0f};
    if (chaos::chance(rng, 50)) return std::uniform_real_distribution<float>(0.0f, 900.0f)(rng);
    return odd[chaos::below(rng, std::size(odd))];
}

std::string player_name(chaos::Rng& rng) {
    switch (chaos::below(rng, 5)) {
        case 0:
            return "";
        case 1:
            return "Player";
        case 2:
            return std::string(31 + chaos::below(rng, 300), 'p');
        case 3:
            return "J\xf6rg \xc3\xa9\xe2\x82\xac [Team];=%41\"";
        default: {
            std::string s = chaos::random_bytes(rng, chaos::below(rng, 40));
            s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
            return s;
        }
    }
}

// What the game does, and how often. Menu frames and keys dominate, as when a
// player uses the page; a stage's events come in any order, as no sequence of
// them may crash the game.
const chaos::Weighted<Event> kEvents[] = {
    {Event::menu_frame, "menu frame", 24},
    {Event::tick, "tick", 10},
    {Event::arrow, "arrow", 16},
    {Event::select, "select", 9},
    {Event::character, "character", 12},
    {Event::backspace, "backspace", 4},
    {Event::escape, "escape", 3},
    {Event::f1, "F1", 1},
    {Event::stage_start, "stage start", 2},
    {Event::checkpoint, "checkpoint", 3},
    {Event::stage_frame, "stage frame", 8},
    {Event::result, "result", 2},
    {Event::results_screen, "results screen", 3},
    {Event::folder_change, "folder change", 3},
    {Event::wait, "wait", 3},
    {Event::restart, "restart", 1},
    {Event::service, "service stopped or started", 1},
};

// The player's stretch: the player's key (player.h) four times in ten, the
// menu drawn and ticked as the game does between keys, a random key or a
// folder change now and then, the game closed at a point that matters for
// the results, the service stopped or started. (The random stretches close
// the game anywhere.)
const chaos::Weighted<Event> kPlayingEvents[] = {
    {Event::play, "play", 40},
    {Event::menu_frame, "menu frame", 30},
    {Event::tick, "tick", 8},
    {Event::wait, "wait", 6},
    {Event::arrow, "arrow", 2},
    {Event::select, "select", 1},
    {Event::character, "character", 1},
    {Event::escape, "escape", 1},
    {Event::folder_change, "folder change", 2},
    {Event::restart_at_point, "restart at a point", 2},
    {Event::service, "service stopped or started", 1},
};
// How long each stretch lasts, in steps: the player's long enough to drive
// a rally's stages, the random ones to leave the dialogs in any state.
constexpr long kPlayingStretch[2] = {100, 800}, kRandomStretch[2] = {20, 200};
// The player's plans after one is done, in a hundred.
const chaos::Weighted<const char*> kPlans[] = {
    {"drive", "drive", 70},
    {"kept", "kept", 8},
    {"logout", "logout", 12},
    {"autologin", "autologin", 10},
};
// Two players share the game folder.
const char* const kPlayers[2][2] = {{"Ann", "ann-pw"}, {"Bob", "bob-pw"}};

// A stage the plug-in handed to the game (StartStage) runs as the game runs
// it: the stage loads (frames, then StageStarted), is driven (frames, the two
// checkpoints, the result), and its results screen shows until the menu is
// drawn again. The menu is drawn while driving only as a player who opens it
// does (the simulator's --menu-on-stage), and a frame may follow the result
// (--frame-after-result). Folder changes, waits and the game closed go on
// (StagePhase, driver.h).
const chaos::Weighted<Event> kLoadingEvents[] = {
    {Event::stage_start, "stage start", 40},
    {Event::stage_frame, "stage frame", 20},
    {Event::wait, "wait", 10},
    {Event::folder_change, "folder change", 3},
    {Event::restart, "restart", 1},
};
const chaos::Weighted<Event> kDrivingEvents[] = {
    {Event::stage_frame, "stage frame", 60},
    {Event::checkpoint, "checkpoint", 10},
    {Event::result, "result", 12},
    {Event::menu_frame, "menu frame", 2},
    {Event::f1, "F1", 2},
    {Event::wait, "wait", 8},
    {Event::folder_change, "folder change", 3},
    {Event::restart, "restart", 1},
};
const chaos::Weighted<Event> kFinishedEvents[] = {
    {Event::results_screen, "results screen", 30}, {Event::stage_frame, "stage frame", 4},
    {Event::menu_frame, "menu frame", 10},         {Event::wait, "wait", 10},
    {Event::folder_change, "folder change", 2},    {Event::restart, "restart", 1},
    {Event::restart_at_point, "restart at a point", 3},
};
// While the start the player asked for is prepared, the player waits: the
// game draws and ticks the menu, keys come seldom.
const chaos::Weighted<Event> kPreparingEvents[] = {
    {Event::menu_frame, "menu frame", 60},
    {Event::tick, "tick", 20},
    {Event::wait, "wait", 20},
    {Event::arrow, "arrow", 2},
    {Event::select, "select", 1},
    {Event::escape, "escape", 1},
    {Event::folder_change, "folder change", 2},
    {Event::restart, "restart", 1},
};
// The same in the player's stretch: the player who asked for the start waits
// for it (and answers a download's prompt), whatever the machine's speed (in the emulated machine a start's
// preparation lasts hundreds of steps, and a key or a close drawn a step at a
// time would end nearly every one). The game is closed during one start's
// preparation in eight instead, at a step drawn from its first 100
// (kClosePreparingPercent).
const chaos::Weighted<Event> kPlayerPreparingEvents[] = {
    {Event::play, "play", 10},  // a download's "Retry?" answered; elsewhere the player waits
    {Event::menu_frame, "menu frame", 60},
    {Event::tick, "tick", 20},
    {Event::wait, "wait", 20},
    {Event::arrow, "arrow", 1},
    {Event::folder_change, "folder change", 1},
};
constexpr unsigned kClosePreparingPercent = 12;

}  // namespace

// The game's replay routine (a member function of the game), which the
// results screen calls once a stage's replay is to be saved.
long g_replaysSaved = 0;
void TESTHOST_MEMBER save_replay(void*, const char*, std::uint32_t, std::uint32_t, int) { ++g_replaysSaved; }

// The table of the moment: a stage handed to the game, a start being
// prepared, or the menu.
const chaos::Weighted<Event>& Driver::draw_event() {
    switch (stagePhase_) {
        case StagePhase::loading:
            return draw(kLoadingEvents, rng_);
        case StagePhase::driving:
            return draw(kDrivingEvents, rng_);
        case StagePhase::finished:
            return draw(kFinishedEvents, rng_);
        case StagePhase::none:
            break;
    }
    // The start's dialog is current, or the waiting dialog of one of its
    // downloads stands on it.
    if (host_.object() &&
        script("local s = gui_stack "
               "local function at_work(d) return type(d) == 'table' and starting(d) end "
               "return s and starting and (at_work(s.curr) or at_work(s.cache[s.ind - 1])) "
               "and '1' or ''") == "1") {
        if (!playing_) return draw(kPreparingEvents, rng_);
        if (!preparing_) {
            preparing_ = true;
            closePreparingAt_ =
                chaos::chance(rng_, kClosePreparingPercent) ? step_ + static_cast<long>(chaos::below(rng_, 100)) : -1;
        }
        static const chaos::Weighted<Event> close = {Event::restart_at_point, "restart at a point", 1};
        if (step_ == closePreparingAt_) return close;
        return draw(kPlayerPreparingEvents, rng_);
    }
    preparing_ = false;
    if (--stretchLeft_ <= 0) {
        playing_ = !playing_;
        const long* range = playing_ ? kPlayingStretch : kRandomStretch;
        stretchLeft_ = range[0] + static_cast<long>(chaos::below(rng_, range[1] - range[0]));
    }
    return playing_ ? draw(kPlayingEvents, rng_) : draw(kEvents, rng_);
}

void Driver::new_plan(const char* plan) {
    plan_ = plan ? plan : draw(kPlans, rng_).kind;
    planSteps_ = 0;
    ++plans_[plan_];
    // A driver who chooses the car, the tyres or the setup before a start.
    const char* choices[] = {"nil", "nil", "'car'", "'tyre'", "'setup'"};
    script(std::string("chaos_new_plan() chaos_choice = ") + choices[chaos::below(rng_, 5)] +
           " chaos_discard = " + (chaos::chance(rng_, plan ? 50 : 25) ? "true" : "false"));
}

// One key of the player's plan (player.h).
std::string Driver::play() {
    if (++planSteps_ > 600) new_plan();  // a plan that goes nowhere is given up
    const std::string action =
        script("return chaos_play('" + plan_ + "', '" + kPlayers[who_][0] + "', '" + kPlayers[who_][1] + "')");
    std::string what = plan_ + " as " + kPlayers[who_][0] + ": " + action;
    if (std::getenv("GRN_CHAOS_TRACE_PLAY"))
        std::fprintf(stderr, "play %ld on \"%s\": %s %s\n", step_, dialog_.c_str(), what.c_str(),
                     script("local d = gui_stack.curr if d == rallystage_gui then "
                            "return tostring(d.controls:rind('starter').val) end return ''").c_str());
    if (action == "done") {
        // After logging out, the other player sits down now and then.
        if (plan_ == "logout" && chaos::chance(rng_, 70)) who_ = 1 - who_;
        new_plan();
        timed("DrawFrontEnd", [&] { host_.draw_front_end(); });
    } else if (action == "other player") {
        new_plan("logout");  // someone else's session (a stored login): logged out first
    } else if (action == "blocked") {
        new_plan("kept");  // a start held back by a kept time: the player goes to see it
    } else if (action == "reinstall") {
        what += ": " + folder_.reinstall("Maps/Tracks.ini");
        timed("DrawFrontEnd", [&] { host_.draw_front_end(); });
    } else if (action == "stuck") {
        // The menu has nothing online (the service was away at the start):
        // the player waits a while, then closes the game and starts it again.
        if (chaos::chance(rng_, 20))
            restart();
        else
            press("wait");
    } else {
        press(action);
    }
    return what;
}

// A key as the game hands it to the plug-in; "wait" is a frame of the menu.
std::string Driver::press(const std::string& action) {
    const char* arrows[] = {"up", "down", "left", "right"};
    for (int a = 0; a < 4; ++a)
        if (action == arrows[a]) {
            timed("FrontEndEvent", [&] { host_.front_end_event(0, a == 0, a == 1, a == 2, a == 3, false); });
            return action;
        }
    if (action == "select") {
        timed("FrontEndEvent", [&] { host_.front_end_event(0, false, false, false, false, true); });
    } else if (action == "escape" || action == "backspace") {
        const unsigned vk = action == "backspace" ? 0x08 : 0x1B;
        timed("key hook", [&] { window_.send_key_down(vk); });
        timed("FrontEndEvent",
              [&] { host_.front_end_event(static_cast<char>(vk), false, false, false, false, false); });
    } else if (action.rfind("char:", 0) == 0) {
        const char c = static_cast<char>(std::atoi(action.c_str() + 5));
        timed("FrontEndEvent", [&] { host_.front_end_event(c, false, false, false, false, false); });
    } else {
        timed("DrawFrontEnd", [&] { host_.draw_front_end(); });
    }
    return action;
}

// The service stopped (its port closed, requests refused) or started again
// on the same address, keeping what it stored, as a real one does.
void Driver::stop_or_start_service(bool start) {
    if (!start && server_) {
        servedBefore_ += server_->served();
        server_.reset();
        ++serviceStops_;
        serviceBackAt_ = step_ + 10 + static_cast<long>(chaos::below(rng_, 150));
        return;
    }
    if (start && !server_) {
        auto server = std::make_unique<scripted::Server>(address_.c_str(), 80);
        if (!server->ok()) return;  // the port not free yet: tried again at the next step
        server->set_responder([this](const std::string& request) { return replies_.answer(request); });
        server_ = std::move(server);
        serviceBackAt_ = -1;
    }
}

std::size_t Driver::served() const { return servedBefore_ + (server_ ? server_->served() : 0); }

// The stage's own events: mostly what the game gives for a stage driven
// (the handed map, a player name, times that grow to the finish), now and
// then the odd values of the menu's walk.
bool Driver::plausible() { return stagePhase_ != StagePhase::none && chaos::chance(rng_, 85); }

std::string Driver::perform(const chaos::Weighted<Event>& ev, std::string what) {
    using chaos::below;
    using chaos::chance;
    switch (ev.kind) {
        case Event::menu_frame:
            timed("DrawFrontEnd", [&] { host_.draw_front_end(); });
            // The menu drawn again after the results screen: the stage is over.
            if (stagePhase_ == StagePhase::finished) stagePhase_ = StagePhase::none;
            break;
        case Event::tick: {
            const float dt = chance(rng_, 80) ? 1.0f / 60 : odd_time(rng_);
            timed("TickFrontEnd", [&] { host_.tick_front_end(dt); });
            break;
        }
        case Event::arrow: {
            const int a = static_cast<int>(below(rng_, 4));
            timed("FrontEndEvent",
                  [&] { host_.front_end_event(0, a == 0, a == 1, a == 2, a == 3, false); });
            what += " " + std::to_string(a);
            break;
        }
        case Event::select:
            timed("FrontEndEvent", [&] { host_.front_end_event(0, false, false, false, false, true); });
            break;
        case Event::character: {
            // Printable ASCII mostly; high bytes and control codes too.
            const char c = chance(rng_, 70) ? static_cast<char>(32 + below(rng_, 95))
                                            : static_cast<char>(below(rng_, 256));
            timed("FrontEndEvent", [&] { host_.front_end_event(c, false, false, false, false, false); });
            what += " " + std::to_string(static_cast<unsigned char>(c));
            break;
        }
        case Event::backspace:
        case Event::escape: {
            // Through the key hook first, then as the next event's character.
            const unsigned vk = ev.kind == Event::backspace ? 0x08 : 0x1B;
            timed("key hook", [&] { window_.send_key_down(vk); });
            timed("FrontEndEvent", [&] {
                host_.front_end_event(static_cast<char>(vk), false, false, false, false, false);
            });
            break;
        }
        case Event::f1:
            timed("key hook", [&] { window_.send_key_down(0x70); });
            break;
        case Event::stage_start: {
            const bool real = plausible();
            if (stagePhase_ == StagePhase::loading) stagePhase_ = StagePhase::driving;
            const int map = real               ? stageMap_
                            : chance(rng_, 70) ? static_cast<int>(below(rng_, 100))
                                               : static_cast<int>(rng_());
            const std::string name = real ? std::string("Player") : player_name(rng_);
            const bool nullName = !real && chance(rng_, 5);
            const bool falseStart = chance(rng_, real ? 5 : 10);
            if (real) stageTime_ = 0, stageCheckpoint_ = 0;
            timed("StageStarted",
                  [&] { host_.stage_started(map, nullName ? nullptr : name.c_str(), falseStart); });
            what += " map " + std::to_string(map);
            break;
        }
        case Event::checkpoint: {
            const bool real = plausible() && stageCheckpoint_ < 2;
            const float t = real ? (stageTime_ += std::uniform_real_distribution<float>(20, 200)(rng_))
                                 : odd_time(rng_);
            const int id = real               ? ++stageCheckpoint_
                           : chance(rng_, 80) ? 1 + static_cast<int>(below(rng_, 2))
                                              : static_cast<int>(rng_());
            const std::string name = real ? std::string("Player") : player_name(rng_);
            timed("CheckPoint", [&] { host_.check_point(t, id, name.c_str()); });
            what += " " + std::to_string(t) + " id " + std::to_string(id);
            break;
        }
        case Event::stage_frame: {
            for (int i = 0; i < 32; ++i)
                testhost::HostMemory::write<float>(kCar + rbr::addr::kCarTyreState + 4 * i,
                                                   chance(rng_, 90) ? 0.02f * i : odd_time(rng_));
            for (auto off : rbr::addr::kCarCylinderDamage)
                testhost::HostMemory::write<float>(kCar + off, chance(rng_, 90) ? 0.5f : odd_time(rng_));
            timed("frame routine", [&] { frameHook_(); });
            break;
        }
        case Event::result: {
            const bool real = plausible();
            if (stagePhase_ == StagePhase::driving) stagePhase_ = StagePhase::finished;
            std::uniform_real_distribution<float> leg(20, 200);
            const float cp1 = real ? leg(rng_) : odd_time(rng_);
            const float cp2 = real ? cp1 + leg(rng_) : odd_time(rng_);
            const float finish = real ? cp2 + leg(rng_) : odd_time(rng_);
            const std::string name = real ? std::string("Player") : player_name(rng_);
            stageCheckpoint_ = 0;
            stageTime_ = 0;
            timed("HandleResult", [&] { host_.handle_result(cp1, cp2, finish, name.c_str()); });
            what += " " + std::to_string(cp1) + " " + std::to_string(cp2) + " " + std::to_string(finish);
            break;
        }
        case Event::results_screen:
            timed("DrawResults", [&] { host_.draw_results(); });
            check_results_text();
            break;
        case Event::folder_change:
            what += ": " + folder_.change(rng_);
            break;
        case Event::wait:
            // Time for replies to arrive between two frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(below(rng_, 30)));
            break;
        case Event::restart:
            restart();
            break;
        case Event::play:
            what = "play " + play();
            break;
        case Event::restart_at_point: {
            // Closed only at such a point; elsewhere the game draws its menu.
            const std::string point = host_.object() ? script("return chaos_at_a_point()") : "";
            if (point.empty()) {
                timed("DrawFrontEnd", [&] { host_.draw_front_end(); });
                what += ": none now, a menu frame";
            } else {
                ++pointRestarts_[point];
                what += ": " + point;
                restart();
            }
            break;
        }
        case Event::service:
            // Stopped about once in a thousand steps, for 10 to 160 steps.
            if (server_ && chance(rng_, 10)) {
                what += ": stopped";
                stop_or_start_service(false);
            } else {
                what += server_ ? ": left running" : ": stays stopped";
            }
            break;
    }
    return what;
}

}  // namespace chaos
