#pragma once
// Stage control around the host's events: tyre wear carried between stages,
// the replay saved under the script's name, and the host's results text.
class GravelrunnerPlugin;

namespace grn::stage {

// After _STAGE_STARTED: the carried tyre state goes into the car, when the
// tyre-damage flag is set.
void carry_tyre_state_into_car(GravelrunnerPlugin& plugin);
// Before _HANDLE_RESULT: the car's tyre state is kept for the next stage.
void keep_tyre_state_from_car(GravelrunnerPlugin& plugin);
// Saves the replay once per stage, at the first moment the results allow.
void save_replay_if_pending(GravelrunnerPlugin& plugin);
// The text of the host's results screen.
void draw_results_text(GravelrunnerPlugin& plugin);

}  // namespace grn::stage
