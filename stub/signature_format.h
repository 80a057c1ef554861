#pragma once
// What an update signature says, apart from the cryptography: the one format
// the release tool writes, the loader reads and the tests check
// (docs/signing.md "Update signatures"). Header-only and free of any crypto
// library, so each of them can include it.
//
// A `.sig` file is one header line followed by the 64 raw bytes of an
// Ed25519 signature:
//
//     GRNSIG1 <role> <version>\n<64 bytes>
//
// role is "zip" or "dll", version three decimal numbers "major.minor.build".
// What is signed is the header line (its LF included) followed by the
// SHA-512 digest (64 raw bytes) of the file: the signature binds the file to
// its role and its version, so neither can be swapped for another's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace grn::stub {

enum class Role { zip, dll };

struct Version {
    std::uint32_t major = 0, minor = 0, build = 0;
    friend bool operator<(const Version& a, const Version& b) {
        if (a.major != b.major) return a.major < b.major;
        if (a.minor != b.minor) return a.minor < b.minor;
        return a.build < b.build;
    }
    friend bool operator==(const Version& a, const Version& b) {
        return a.major == b.major && a.minor == b.minor && a.build == b.build;
    }
};

inline constexpr std::string_view kSignatureMagic = "GRNSIG1";
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kDigestBytes = 64;
// A header longer than this is not one: with three fields of nine digits the
// longest is 41 bytes.
inline constexpr std::size_t kMaxHeaderBytes = 64;
// The most a `.sig` file can be; the loader fetches no more.
inline constexpr std::size_t kMaxSignatureFileBytes = kMaxHeaderBytes + kSignatureBytes;

inline std::string_view role_name(Role role) { return role == Role::zip ? "zip" : "dll"; }

// "major.minor.build": three fields of 1 to 9 decimal digits (so each fits
// in 32 bits without a check per step), nothing else.
inline std::optional<Version> parse_version(std::string_view text) {
    std::uint32_t fields[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int f = 0; f < 3; ++f) {
        if (f > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        std::size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            if (digits == 9) return std::nullopt;
            fields[f] = fields[f] * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        if (digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    return Version{fields[0], fields[1], fields[2]};
}

inline std::string version_text(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

// The header line, LF included.
inline std::string signature_header(Role role, const Version& version) {
    return std::string(kSignatureMagic) + " " + std::string(role_name(role)) + " " + version_text(version) + "\n";
}

struct SignatureFile {
    Role role = Role::dll;
    Version version;
    std::string_view header;     // the header line, LF included: the first part of what is signed
    std::string_view signature;  // 64 bytes
};

// The parts of a `.sig` file, or nothing when it is not exactly one header
// line of this format and 64 bytes after it.
inline std::optional<SignatureFile> parse_signature_file(std::string_view file) {
    const std::size_t lf = file.find('\n');
    if (lf == std::string_view::npos || lf + 1 > kMaxHeaderBytes) return std::nullopt;
    if (file.size() != lf + 1 + kSignatureBytes) return std::nullopt;
    SignatureFile parsed;
    parsed.header = file.substr(0, lf + 1);
    parsed.signature = file.substr(lf + 1);
    std::string_view line = file.substr(0, lf);
    if (line.substr(0, kSignatureMagic.size()) != kSignatureMagic || line.substr(kSignatureMagic.size(), 1) != " ")
        return std::nullopt;
    line.remove_prefix(kSignatureMagic.size() + 1);
    if (line.substr(0, 4) == "zip ") {
        parsed.role = Role::zip;
    } else if (line.substr(0, 4) == "dll ") {
        parsed.role = Role::dll;
    } else {
        return std::nullopt;
    }
    const std::optional<Version> version = parse_version(line.substr(4));
    if (!version) return std::nullopt;
    parsed.version = *version;
    return parsed;
}

}  // namespace grn::stub
