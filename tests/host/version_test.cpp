// The version the service names, read and compared as deployed plug-ins do.
#include <gtest/gtest.h>

#include "version.h"

namespace {

struct VersionCase {
    const char* text;
    int major, minor, build;
    bool passes;
};

const VersionCase kCases[] = {
    {"0.40.1460", 0, 40, 1460, true},
    {"0.40.1459", 0, 40, 1459, true},
    {"0.41.0", 0, 41, 0, false},
    {"0.39.2000", 0, 39, 2000, false},  // fields compared on their own, not in order
    {"1", 1, 0, 0, false},
    {"0.40.1460\n", 0, 40, 14562, false},  // the line feed is "accumulated" too
    {"0.40", 0, 40, 0, true},
    {"", 0, 0, 0, true},
    {"0..7", 0, 0, 7, true},
    {"0.40.1460.9", 0, 40, 1460, true},  // a fourth field is never read
};

TEST(Version, ParseAndGate) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const grn::Version v = grn::parse_version(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.build, c.build);
        EXPECT_EQ(grn::version_gate_passes(grn::kOwnVersion, v), c.passes);
    }
}

TEST(Version, HugeFieldsWrapInsteadOfOverflowing) {
    const grn::Version v = grn::parse_version("99999999999999999999.0.0");
    EXPECT_EQ(v.minor, 0);  // well defined, whatever the major became
}

}  // namespace
