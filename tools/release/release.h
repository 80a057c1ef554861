#pragma once
// The release tool: from the deliverables in dist/, the player's package and
// the service's signed downloads of the update loader (docs/loader.md).
//
//   <out>/GRNstub-player.zip        GRNstub.dll and INSTALL.txt, for players
//   <out>/service/Gravelrunner.zip  Gravelrunner.dll and Gravelrunner.dll.sig, as the loader unpacks them
//   <out>/service/Gravelrunner.dll
//   <out>/service/*.sig             each file's signature file (stub/signature_format.h):
//                                   role, version, Ed25519 signature
//
// The private key is read from the PEM file it is given (an encrypted one's
// passphrase from GRN_RELEASE_KEY_PASSPHRASE or the terminal) and held in
// memory only while signing; nothing the tool writes holds it.
#include <string>

namespace grn::release {

struct Options {
    std::string dist = "dist";
    std::string out = "dist/release";
    std::string key;      // PEM file of the Ed25519 private key, encrypted or not; required
    std::string version;  // "X.Y.Z", the main plug-in's version the signatures bind; required
};

// Reads --key FILE, --version X.Y.Z, --dist DIR, --out DIR. False with a
// message in `error` on an unknown option, a missing value, no --key or no
// well-formed --version.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error);

extern const char* const kUsage;

// Writes every output, each under a temporary name renamed into place. Checks
// the key and the dist files before writing anything, and that dist's loader
// was built to trust the key (its update_public_key is the key's public half). On success `publicKeyHex`
// is the key's public half, the value of update_public_key in
// config/service.conf that verifies these signatures.
bool make_release(const Options& options, std::string& publicKeyHex, std::string& error);

}  // namespace grn::release
