// grn_digests GAME_FOLDER PACKAGES_FOLDER > scripts/features/digests.lua
//
// With --demo FOLDER instead, lays out the demo game folder and the reference
// service's packages below FOLDER (game\ and packages\) first and uses those.
#include <cstdio>
#include <iostream>
#include <string>

#include "demo_game.h"
#include "digests.h"

int main(int argc, char** argv) {
    std::string game, packages, error;
    if (argc == 3 && std::string(argv[1]) == "--demo") {
        game = std::string(argv[2]) + "/game";
        packages = std::string(argv[2]) + "/packages";
        if (!demo::lay_out_game_folder(game, error) || !demo::write_service_packages(packages, error)) {
            std::cerr << "grn_digests: " << error << "\n";
            return 1;
        }
    } else if (argc == 3) {
        game = argv[1];
        packages = argv[2];
    } else {
        std::cerr << "usage: grn_digests GAME_FOLDER PACKAGES_FOLDER\n"
                     "       grn_digests --demo FOLDER\n"
                     "Writes the text of scripts/features/digests.lua to standard output.\n";
        return 2;
    }
    std::string text;
    if (!digests::render(game, packages, text, error)) {
        std::cerr << "grn_digests: " << error << "\n";
        return 1;
    }
    std::cout << text;
    return std::cout.good() ? 0 : 1;
}
