/*
 * Copies tyre state between the plug-in's float array and the host's car record, and has the
 * host's own routine save a named replay. Host objects are reached through fixed addresses,
 * followed anew on each call, so no pointer is kept between stages.
 */
#include "stage_control.h"

#include <cstring>

#include "plugin.h"
#include "process_state.h"
#include "rbr/addresses.h"

namespace grn::stage {

namespace {

using rbr::addr::Address;

// Host pointers are 32-bit values wherever they are stored.
Address host_pointer(Address where) {
    // Exactly four bytes are read, even in a build whose own pointers are wider.
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(where), sizeof v);
    return v;
}

// The host's replay routine is a member function: `this` in ECX on i686.
using ReplaySave = void(RBR_THISCALL*)(void* self, const char* name, std::uint32_t a, std::uint32_t b, int c);

}  // namespace

std::uint8_t* car_record() {
    using namespace rbr::addr;
    const Address holder = host_pointer(kCarRecordBase);
    if (!holder) return nullptr;
    // A zero stored here also comes back as null, which both tyre functions test before copying.
    return reinterpret_cast<std::uint8_t*>(host_pointer(holder + kCarRecordOffset));
}

void carry_tyre_state_into_car(GravelrunnerPlugin& plugin) {
    if (!process().tyreDamage) return;
    if (std::uint8_t* car = car_record())
        std::memcpy(car + rbr::addr::kCarTyreState, plugin.tyreState(), sizeof(float) * rbr::addr::kTyreStateFloats);
}

// Unlike the copy into the car, this ignores the tyre-damage flag; without a car the values kept
// earlier stay.
void keep_tyre_state_from_car(GravelrunnerPlugin& plugin) {
    if (const std::uint8_t* car = car_record())
        std::memcpy(plugin.tyreState(), car + rbr::addr::kCarTyreState, sizeof(float) * rbr::addr::kTyreStateFloats);
}

void save_replay_if_pending(GravelrunnerPlugin& plugin) {
    using namespace rbr::addr;
    if (!plugin.resultsPending()) return;
    // Cleared before the name is looked at, so an unnamed replay uses up the pending results too.
    plugin.setResultsPending(false);
    auto& state = process();
    if (!state.replayName.empty()) {
        const Address status = host_pointer(kReplayStatus);
        if (status) {
            const std::uint32_t zero = 0;
            std::memcpy(reinterpret_cast<void*>(status + 4), &zero, sizeof zero);
        }
        auto save = reinterpret_cast<ReplaySave>(kReplaySave);
        save(reinterpret_cast<void*>(host_pointer(kReplayObject)), state.replayName.c_str(),
             static_cast<std::uint32_t>(host_pointer(kReplayValue1)), static_cast<std::uint32_t>(host_pointer(kReplayValue2)),
             1);
    }
    // Emptied only after the call, which reads the name through c_str(); the next save needs a new
    // name.
    state.replayName.clear();
}

}  // namespace grn::stage
