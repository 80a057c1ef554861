#pragma once
// Stage control around the host's events: the player's car record, tyre wear
// carried between stages, and the replay saved under the script's name.
#include <cstdint>

class GravelrunnerPlugin;

namespace grn::stage {

// The player's car record: the pointer 0x620 bytes into the object whose
// address is stored at 0x8EF660; null while the host has none.
std::uint8_t* car_record();

// After _STAGE_STARTED: the carried tyre state goes into the car, when the
// tyre-damage flag is set.
void carry_tyre_state_into_car(GravelrunnerPlugin& plugin);
// Before _HANDLE_RESULT: the car's tyre state is kept for the next stage.
void keep_tyre_state_from_car(GravelrunnerPlugin& plugin);
// Saves the replay once per stage, at the first moment the results allow.
void save_replay_if_pending(GravelrunnerPlugin& plugin);

}  // namespace grn::stage
