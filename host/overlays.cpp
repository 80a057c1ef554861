#include "overlays.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "frame_hook.h"
#include "platform/host_patch.h"
#include "plugin.h"
#include "process_state.h"
#include "rbr/addresses.h"
#include "stage_control.h"

namespace grn {

namespace {

// The host's constants (the same numbers scripts read from IGame).
constexpr int kFontSmall = 0, kFontBig = 1;
constexpr int kMenuText = 3, kMenuHeading = 4;

Clock g_clock = nullptr;

RBR_CALLS_HOST void write(IRBRGame* game, float x, float y, const std::string& text) {
    game->WriteText(x, y, text.c_str());
}

std::string format2(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

RBR_CALLS_HOST void draw_cylinder_damage(IRBRGame* game, const std::uint8_t* car) {
    game->SetFont(kFontSmall);
    game->SetColor(1, 1, 1, 0.6f);
    write(game, 10, 460, "cyl. dam.:");
    for (int i = 0; i < 4; ++i) {
        float v;
        std::memcpy(&v, car + rbr::addr::kCarCylinderDamage[i], sizeof v);
        write(game, 70.0f + 40.0f * i, 460, format2(v));
    }
}

RBR_CALLS_HOST void draw_tyre_wear(IRBRGame* game, const std::uint8_t* car) {
    game->SetFont(kFontSmall);
    game->SetColor(1, 1, 1, 0.6f);
    write(game, 10, 437, "tyre wear:");
    write(game, 30, 450, "avg:");
    write(game, 30, 463, "worst:");
    for (int tyre = 0; tyre < 4; ++tyre) {
        float sum = 0.0f, worst = 0.0f;  // the worst is at least 0
        for (int k = 0; k < 8; ++k) {
            float v;
            std::memcpy(&v, car + rbr::addr::kCarTyreState + sizeof(float) * (8 * tyre + k), sizeof v);
            sum += v;
            if (v > worst) worst = v;
        }
        write(game, 70.0f + 40.0f * tyre, 450, format2(sum * 0.125f));
        write(game, 70.0f + 40.0f * tyre, 463, format2(worst));
    }
}

RBR_CALLS_HOST void draw_messages(IRBRGame* game, std::vector<TimedMessage>& queue) {
    for (auto it = queue.begin(); it != queue.end();) {
        // A message whose time ran out (to exactly 0 as well, or queued with
        // 0) goes on the next frame; left in place it would stay for the
        // life of the game.
        if (!(it->remaining > 0)) {
            it = queue.erase(it);
            continue;
        }
        const std::uint32_t now = clock_ms();
        // Unsigned difference: a timer wrap-around still counts right.
        it->remaining -= static_cast<float>(static_cast<std::uint32_t>(now - it->lastTime)) / 1000.0f;
        it->lastTime = now;
        game->SetFont(it->font);
        game->SetColor(it->r, it->g, it->b, it->a);
        game->WriteText(it->x, it->y, it->text.c_str());
        ++it;
    }
}

}  // namespace

std::string time_text(float seconds) {
    const float a = std::fabs(seconds);
    // In the time's own precision (docs/host-bridge.md): the float nearest to
    // a × 100 is the count of hundredths the host measured; a double product
    // keeps the binary tail of the float and shows 61.23 as 22.
    const float scaled = a * 100.0f;
    // The host's float may be anything: a count of hundredths beyond 32 bits,
    // an infinity or NaN has no integer value (converting it is undefined).
    if (!(scaled < 2147483648.0f)) return "--:--:--";
    const std::int32_t whole = static_cast<std::int32_t>(a);
    const std::int32_t hundredths = static_cast<std::int32_t>(scaled) % 100;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%02ld:%02ld:%02ld", seconds < 0 ? "-" : "", static_cast<long>(whole / 60),
                  static_cast<long>(whole % 60), static_cast<long>(hundredths));
    return buf;
}

void set_clock(Clock clock) { g_clock = clock; }
std::uint32_t clock_ms() { return g_clock ? g_clock() : platform::multimedia_time_ms(); }

RBR_CALLS_HOST void draw_results_text(GravelrunnerPlugin& plugin) {
    IRBRGame* game = plugin.game();
    if (!game) return;
    game->SetMenuColor(kMenuHeading);
    game->SetFont(kFontBig);
    write(game, 130, 49, "Results");
    game->SetFont(kFontSmall);
    game->SetMenuColor(kMenuText);
    if (!(plugin.finish() > 0)) {
        write(game, 200, 100, "DNF");
        return;
    }
    write(game, 130, 100, std::string("Stage Result for \"") + plugin.player() + "\" ");
    write(game, 130, 125, "CheckPoint1 = " + time_text(plugin.checkpoint1()));
    write(game, 130, 150, "CheckPoint2 = " + time_text(plugin.checkpoint2()));
    write(game, 130, 175, "Finish = " + time_text(plugin.finish()));
}

}  // namespace grn

namespace {

RBR_CALLS_HOST void frame_routine() {
    using namespace grn;
    auto& state = process();
    GravelrunnerPlugin* plugin = state.currentPlugin;
    if (!plugin || !state.menuActive) return;
    state.inStage = true;
    IRBRGame* game = plugin->game();
    auto* car = stage::car_record();
    if (game && car) {
        if (state.overlayMode == 1) draw_cylinder_damage(game, car);
        if (state.overlayMode == 2) draw_tyre_wear(game, car);
    }
    if (car && state.damageModel == 3 && state.gasketFix) {
        const float zero = 0.0f;
        for (auto offset : rbr::addr::kCarCylinderDamage) std::memcpy(car + offset, &zero, sizeof zero);
    }
    if (game) draw_messages(game, plugin->messages());
    plugin->script().call_handler("_DO_FRAME");
}

}  // namespace

// Called from the host's own frame code: nothing may leave here but the
// return. A failed allocation costs this frame its drawing and nothing else.
extern "C" RBR_CALLS_HOST void grn_frame_routine() {
    try {
        frame_routine();
    } catch (const std::bad_alloc&) {
    }
}
