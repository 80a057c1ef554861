#pragma once
// The update package's detached signature: Ed25519 over the package's bytes,
// made with the private key to the library's update key. Nothing the loader
// downloads is written or loaded unless this says yes.
#include <string_view>

namespace grn::stub {

inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::size_t kSignatureBytes = 64;

// The public key the library verifies with, 32 bytes in hex. Each library
// that links the loader defines it once: dist/GRNstub.dll with
// update_public_key of config/service.conf (stub/update_key.cpp), the test
// build with the key its build folder made (cmake/update-test-key.cmake), so
// no private half the tests sign with is ever trusted by the deliverable.
std::string_view update_public_key_hex();

// True only for a signature of exactly 64 bytes that verifies with the
// library's key; a key that cannot be read verifies nothing.
bool package_signature_valid(std::string_view package, std::string_view signature);

}  // namespace grn::stub
