// Version files of any bytes (the body of a sized reply): parse_version must
// agree with the deployed rule worked out in 64 bits and cut to 32, with no
// undefined arithmetic on the way (UBSan), and the gate must compare each
// field on its own.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "version.h"

namespace {

// Field `f` of `text` by the rule in version.h, every step kept to 32 bits
// only at the end: the wrap must not depend on where it happens.
std::int32_t field(std::string_view text, int f) {
    std::size_t pos = 0;
    for (int skip = 0; skip < f; ++skip) {
        pos = text.find('.', pos);
        if (pos == std::string_view::npos) return 0;
        ++pos;
    }
    std::uint64_t v = 0;
    for (; pos < text.size() && text[pos] != '.'; ++pos)
        v = v * 10 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(text[pos])) - 48);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const grn::Version v = grn::parse_version(text);
    if (v.major != field(text, 0) || v.minor != field(text, 1) || v.build != field(text, 2)) std::abort();

    if (!grn::version_gate_passes(v, v)) std::abort();
    const grn::Version own = grn::kOwnVersion;
    const bool each = own.major >= v.major && own.minor >= v.minor && own.build >= v.build;
    if (grn::version_gate_passes(own, v) != each) std::abort();
    // Passing both ways means the same version.
    if (grn::version_gate_passes(own, v) && grn::version_gate_passes(v, own) &&
        (v.major != own.major || v.minor != own.minor || v.build != own.build))
        std::abort();
    return 0;
}
