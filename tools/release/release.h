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
#include <optional>
#include <string>

#include "signature_format.h"

namespace grn::release {

struct Options {
    bool keygen = false;  // `keygen`: make a new key pair instead of a release
    std::string dist = "dist";
    std::string out = "dist/release";  // keygen: the private key's file (required)
    std::string key;                   // PEM file of the Ed25519 private key, encrypted or not; required
};

// Reads `keygen --out FILE`, or --key FILE, --dist DIR, --out DIR. False with
// a message in `error` on an unknown option, a missing value, or no --key
// (no --out for keygen). --version is refused: the version is the plug-in's own.
bool parse_options(int argc, const char* const* argv, Options& options, std::string& error);

extern const char* const kUsage;

// The version the main plug-in compares itself with, read from the library's
// bytes (its "GRN-PLUGIN-VERSION X.Y.Z" text, host/version.h); nothing when it
// is missing, malformed or appears twice.
std::optional<grn::stub::Version> plugin_version(const std::string& dll);

// Writes every output, each under a temporary name renamed into place. Checks
// the key and the dist files before writing anything, that dist's loader
// was built to trust the key (it holds the key's public half), and that the
// plug-in's version is above the one `out` already publishes. On success
// `publicKeyHex` is the key's public half and `version` the version signed.
bool make_release(const Options& options, std::string& publicKeyHex, grn::stub::Version& version,
                  std::string& error);

// A new Ed25519 key pair for a deployment: the private key, encrypted with
// AES-256-CBC under the passphrase (GRN_RELEASE_KEY_PASSPHRASE, or asked for
// twice on the terminal), at `path` (readable by its owner only; an existing
// file is never replaced), and the public half as one line of hex at
// public_key_path(path), the file a build of dist/ is given (docs/signing.md).
bool make_key(const std::string& path, std::string& publicKeyHex, std::string& error);
// `path` with its extension replaced by ".pub": update-key.pem -> update-key.pub.
std::string public_key_path(const std::string& path);

}  // namespace grn::release
