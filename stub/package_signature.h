#pragma once
// The update's detached signatures (stub/signature_format.h): Ed25519, made
// with the private key to the library's update key, over the header that
// names the file's role and version and the file's SHA-512 digest. Nothing
// the loader downloads is written, and no main plug-in is loaded, unless this
// says yes.
#include <optional>
#include <string_view>

#include "signature_format.h"

namespace grn::stub {

inline constexpr std::string_view kSignatureSuffix = ".sig";

// The public key the library verifies with, 32 bytes in hex, or empty. Each
// library that links the loader defines it once, generated from a key file
// (cmake/update-key.cmake): dist/GRNstub.dll from the deployment's, the test
// build from the one its build folder made (cmake/update-test-key.cmake), so
// no private half the tests sign with is ever trusted by the deliverable.
std::string_view update_public_key_hex();

// Whether the library was built with a key it can verify with. Without one
// nothing verifies: the loader loads and installs nothing.
bool update_key_configured();

// The version `signatureFile` signs `file` with, when it is a signature file
// of the format for exactly this role whose signature verifies with the
// library's key; nothing otherwise (a key that cannot be read verifies
// nothing).
std::optional<Version> signed_version(std::string_view file, std::string_view signatureFile, Role role);
// The same with the key given, 32 bytes in hex.
std::optional<Version> signed_version(std::string_view file, std::string_view signatureFile, Role role,
                                      std::string_view publicKeyHex);

}  // namespace grn::stub
