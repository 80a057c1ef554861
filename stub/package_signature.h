#pragma once
// The update package's detached signature: Ed25519 over the package's bytes,
// made with the private key to the configured update_public_key. Nothing the
// loader downloads is written or loaded unless this says yes.
#include <string_view>

namespace grn::stub {

inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::size_t kSignatureBytes = 64;

// True only for a signature of exactly 64 bytes that verifies with the
// configured key; a key that cannot be read verifies nothing.
bool package_signature_valid(std::string_view package, std::string_view signature);

}  // namespace grn::stub
