#pragma once
// What the plug-in draws itself: the host's results text, the timed messages
// and the two F1 overlays, all from the frame routine or DrawResults.
#include <cstdint>
#include <string>

class GravelrunnerPlugin;

namespace grn {

// "%s%02d:%02d:%02d": sign, whole minutes, seconds, hundredths, all truncated.
std::string time_text(float seconds);

void draw_results_text(GravelrunnerPlugin& plugin);

// The multimedia timer the message queue counts with; tests may drive it.
using Clock = std::uint32_t (*)();
void set_clock(Clock clock);  // nullptr: the platform's timer
std::uint32_t clock_ms();

}  // namespace grn
