// grn_release: the player's package and the service's signed downloads from
// dist/ (release.h, docs/loader.md).
#include <cstdio>
#include <string>

#include "release.h"

int main(int argc, char** argv) {
    grn::release::Options options;
    std::string error;
    if (!grn::release::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "grn_release: %s\n%s", error.c_str(), grn::release::kUsage);
        return 2;
    }
    std::string publicKey;
    if (!grn::release::make_release(options, publicKey, error)) {
        std::fprintf(stderr, "grn_release: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s\nupdate_public_key = %s\n", options.out.c_str(), publicKey.c_str());
    return 0;
}
