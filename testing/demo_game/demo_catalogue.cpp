/*
 * Holds the single table of stages from which the demo game folder's tracks are made. The
 * generator walks it twice: once to write a [Map<id>] section per row into the track list, and
 * once to write each listed file below "Maps/". Both walks read the same rows, so a stage added
 * here reaches the list and the folder together.
 */
#include "demo_catalogue.h"

namespace demo {

// The reference stays valid until the program's static objects are destroyed, and callers can only
// read through it.
const std::vector<Stage>& stages() {
    // Built on the first call, and only once even if threads race for it. The names are views of
    // string literals, so they never dangle. Within a row the file order counts, since it is the
    // digest order: stage 54 lists E, then M, then O. A track file's bytes are seeded by its name
    // and its size also depends on the id, so changing either changes the generated data.
    static const std::vector<Stage> kStages{
        {10, "Kaihuavaara", {"track-10_O.mat"}},
        {11, "Mustaselka", {"track-11_O.mat"}},
        {12, "Sikakama", {"track-12_O.mat"}},
        {13, "Autiovaara", {"track-13_O.mat"}},
        {14, "Kaihuavaara II", {"track-14_O.mat"}},
        {15, "Mustaselka II", {"track-15_O.mat"}},
        {20, "Harwood Forest", {"track-20_N.mat", "track-20_O.mat"}},
        {21, "Falstone", {"track-21_O.mat"}},
        {22, "Chirdonhead", {"track-22_N.mat", "track-22_O.mat"}},
        {23, "Shepherds Shield", {"track-23_E.mat", "track-23_O.mat"}},
        {24, "Harwood Forest II", {"track-24_O.mat"}},
        {25, "Chirdonhead II", {"track-25_O.mat"}},
        {31, "NewBobs", {"track-31_E.mat"}},
        {32, "Greenhills", {"track-32_M.mat"}},
        {33, "Mineshaft", {"track-33_N.mat"}},
        {34, "East-West", {"track-34_E.mat"}},
        {35, "NewBobs II", {"track-35_N.mat"}},
        {36, "East-West II", {"track-36_M.mat"}},
        {41, "Cote D'Arbroz", {"track-41_M.mat", "track-41_O.mat"}},
        {42, "Joux Verte", {"track-42_M.mat", "track-42_O.mat"}},
        {43, "Bisanne", {"track-43_N.mat", "track-43_O.mat"}},
        {44, "Joux Plane", {"track-44_E.mat", "track-44_O.mat"}},
        {45, "Joux Verte II", {"track-45_N.mat", "track-45_O.mat"}},
        {46, "Cote D'Arbroz II", {"track-46_E.mat", "track-46_O.mat"}},
        {51, "Noiker", {"track-51_N.mat", "track-51_O.mat"}},
        {52, "Sipirkakim", {"track-52_M.mat", "track-52_O.mat"}},
        {53, "Pirka Menoko", {"track-53_N.mat", "track-53_O.mat"}},
        {54, "Tanner", {"track-54_E.mat", "track-54_M.mat", "track-54_O.mat"}},
        {55, "Noiker II", {"track-55_O.mat"}},
        {56, "Tanner II", {"track-56_M.mat", "track-56_O.mat"}},
        {61, "Fraizer Wells", {"track-61_M.mat", "track-61_O.mat"}},
        {62, "Prospect Ridge", {"track-62_M.mat", "track-62_O.mat"}},
        {63, "Diamond Creek", {"track-63_N.mat", "track-63_O.mat"}},
        {64, "Hualapai Nation", {"track-64_E.mat", "track-64_O.mat"}},
        {65, "Prospect Ridge II", {"track-65_N.mat", "track-65_O.mat"}},
        {66, "Diamond Creek II", {"track-66_E.mat", "track-66_O.mat"}},
        {71, "Rally School Stage", {"track-71_M.mat"}},
    };
    return kStages;
}

}  // namespace demo
