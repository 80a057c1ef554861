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
#define GRN_OWN_MAJOR 0
#define GRN_OWN_MINOR 40
#ifndef GRN_OWN_BUILD
#define GRN_OWN_BUILD 1460
#endif
inline constexpr Version kOwnVersion{GRN_OWN_MAJOR, GRN_OWN_MINOR, GRN_OWN_BUILD};

// The release tool signs the version it reads from the built library, this
// text, so a release can never claim a version other than the one the gate
// compares with (tools/release). It appears once in the library.
#define GRN_VERSION_TEXT_(major, minor, build) #major "." #minor "." #build
#define GRN_VERSION_TEXT(major, minor, build) GRN_VERSION_TEXT_(major, minor, build)
extern const char kReleaseVersionMarker[];

// Reads the service's version text as the deployed plug-ins always have: three
// fields separated by ".", each accumulated as value * 10 + (code - '0') with no
// check that the characters are digits (so a trailing line feed changes the
// build field), a missing field 0. Arithmetic wraps at 32 bits.
Version parse_version(std::string_view text);

// Each field compared on its own: own >= remote in all three.
bool version_gate_passes(const Version& own, const Version& remote);

}  // namespace grn
