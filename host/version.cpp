#include "version.h"

#include <cstdint>

namespace grn {

// Kept in the library although nothing reads it at run time: external linkage.
extern const char kReleaseVersionMarker[] =
    "GRN-PLUGIN-VERSION " GRN_VERSION_TEXT(GRN_OWN_MAJOR, GRN_OWN_MINOR, GRN_OWN_BUILD);

Version parse_version(std::string_view text) {
    std::uint32_t fields[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int f = 0; f < 3 && pos <= text.size(); ++f) {
        std::uint32_t v = 0;
        while (pos < text.size() && text[pos] != '.') {
            // The deployed parser's characters are signed, as the host's compiler makes them.
            const int code = static_cast<signed char>(text[pos]);
            v = v * 10u + static_cast<std::uint32_t>(code - 48);
            ++pos;
        }
        fields[f] = v;
        ++pos;  // past the "." (or the end)
    }
    return {static_cast<int>(static_cast<std::int32_t>(fields[0])), static_cast<int>(static_cast<std::int32_t>(fields[1])),
            static_cast<int>(static_cast<std::int32_t>(fields[2]))};
}

bool version_gate_passes(const Version& own, const Version& remote) {
    return own.major >= remote.major && own.minor >= remote.minor && own.build >= remote.build;
}

}  // namespace grn
