#include "stage_control.h"

#include "plugin.h"

// Seams: the host patches and the results drawing land here with stage control.
namespace grn::stage {

void carry_tyre_state_into_car(GravelrunnerPlugin&) {}
void keep_tyre_state_from_car(GravelrunnerPlugin&) {}
void save_replay_if_pending(GravelrunnerPlugin&) {}
void draw_results_text(GravelrunnerPlugin&) {}

}  // namespace grn::stage
