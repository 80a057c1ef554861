#pragma once
// Fixed addresses in the one host build the plug-in serves. Every host address
// the plug-in touches is named here and nowhere else.
//
//   address     what lives there
//   0x4860F5    byte; 0xE8 identifies the supported build (checked at library load)
//   0x1660850   damage model (int)
//   0x1660814   gearbox flag (int)
//   0x89390C    surface wetness (int)
//   0x893910    surface wear (int)
//   0x8EF660    pointer; the pointer 0x620 bytes into its target is the player's car record
//     car+0x9C, +0xAC, +0xBC, +0xCC   cylinder damage, one float each
//     car+0x2EC                       tyre state, 32 floats
//   0x578CDF    5-byte call on the per-frame path, redirected to our frame hook
//   0x1660CE8   the 32-bit value that call must return
//   0x49B030    replay save routine (a member function)
//   0x893634    the replay routine's object
//   0x7D1E94    a status object
//   0x1660804   first value passed to the replay routine
//   0x1660808   second value passed to the replay routine
#include <cstdint>

namespace rbr::addr {

using Address = std::uintptr_t;

inline constexpr Address kBuildByte = 0x4860F5;
inline constexpr std::uint8_t kSupportedBuildByte = 0xE8;

inline constexpr Address kDamageModel = 0x1660850;
inline constexpr Address kGearbox = 0x1660814;
inline constexpr Address kSurfaceWetness = 0x89390C;
inline constexpr Address kSurfaceWear = 0x893910;

inline constexpr Address kCarRecordBase = 0x8EF660;
inline constexpr Address kCarRecordOffset = 0x620;
inline constexpr Address kCarCylinderDamage[4] = {0x9C, 0xAC, 0xBC, 0xCC};
inline constexpr Address kCarTyreState = 0x2EC;
inline constexpr int kTyreStateFloats = 32;

inline constexpr Address kFrameCall = 0x578CDF;
inline constexpr int kFrameCallLength = 5;
inline constexpr Address kFrameCallResult = 0x1660CE8;

inline constexpr Address kReplaySave = 0x49B030;
inline constexpr Address kReplayObject = 0x893634;
inline constexpr Address kReplayStatus = 0x7D1E94;
inline constexpr Address kReplayValue1 = 0x1660804;
inline constexpr Address kReplayValue2 = 0x1660808;

// The span every address above lies in; test hosts provide this range.
inline constexpr Address kLowest = 0x400000;
inline constexpr Address kHighest = 0x1700000;

template <typename T>
inline T* at(Address a) { return reinterpret_cast<T*>(a); }

}  // namespace rbr::addr
