#pragma once
// The plug-in's own version and the gate against the version the service names.
#include <string_view>

namespace grn {

struct Version {
    int major = 0;
    int minor = 0;
    int build = 0;
};

// Must change together with `buildver` in the scripts. A test build made to
// be the next release raises the build number in both (tests/stub).
#ifndef GRN_OWN_BUILD
#define GRN_OWN_BUILD 1460
#endif
inline constexpr Version kOwnVersion{0, 40, GRN_OWN_BUILD};

// Reads the service's version text as the deployed plug-ins always have: three
// fields separated by ".", each accumulated as value * 10 + (code - '0') with no
// check that the characters are digits (so a trailing line feed changes the
// build field), a missing field 0. Arithmetic wraps at 32 bits.
Version parse_version(std::string_view text);

// Each field compared on its own: own >= remote in all three.
bool version_gate_passes(const Version& own, const Version& remote);

}  // namespace grn
