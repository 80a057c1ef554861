// grn_release: the player's package and the service's signed downloads from
// dist/ (release.h, docs/loader.md).
#include <cstdio>
#include <string>

#include "release.h"

int main(int argc, char** argv) {
    grn::release::Options options;
    std::string error;
    // Exit code 2 means the command line was refused, and the usage text follows the reason; 1
    // means the work itself failed.
    if (!grn::release::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "grn_release: %s\n%s", error.c_str(), grn::release::kUsage);
        return 2;
    }
    std::string publicKey;
    // Key generation ends the program here, so the release path below always has a key file named
    // in its options.
    if (options.keygen) {
        if (!grn::release::make_key(options.out, publicKey, error)) {
            std::fprintf(stderr, "grn_release: %s\n", error.c_str());
            return 1;
        }
        std::printf("wrote %s (encrypted) and %s\nupdate public key: %s\n", options.out.c_str(),
                    grn::release::public_key_path(options.out).c_str(), publicKey.c_str());
        return 0;
    }
    // Filled in by make_release from the built plug-in, since no option sets it.
    grn::stub::Version version;
    if (!grn::release::make_release(options, publicKey, version, error)) {
        std::fprintf(stderr, "grn_release: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s: version %s, signed with the update key %s\n", options.out.c_str(),
                grn::stub::version_text(version).c_str(), publicKey.c_str());
    return 0;
}
