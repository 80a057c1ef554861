#pragma once
// What the demo game folder and the service's packages hold, named once for
// the generator and for the digest tool that reads them back.
#include <array>
#include <string_view>
#include <vector>

namespace demo {

struct Stage {
    int id;  // the host's map number
    std::string_view name;
    std::vector<std::string_view> files;  // below "Maps\", in digest order
};

// The host's 37 stages.
const std::vector<Stage>& stages();

// The common physics files as the host reads them below "Physics\", in digest order.
constexpr std::array<std::string_view, 5> kCommonFiles{"localphysics.lsp", "michelin\\tyres.lsp",
                                                       "physics.dat", "physics.lsp", "pirelli\\tyres.lsp"};
// The service's two packages of them: files below the entry folder "base/" or "tyres/".
constexpr std::array<std::string_view, 3> kBaseFiles{"localphysics.lsp", "physics.dat", "physics.lsp"};
constexpr std::array<std::string_view, 2> kTyreFiles{"michelin\\tyres.lsp", "pirelli\\tyres.lsp"};

// The eight car slots' folders below "Physics\" and the files of each.
constexpr std::array<std::string_view, 8> kSlotFolders{"c_xsara", "h_accent", "mg_zr",    "m_lancer",
                                                       "p_206",   "s_i2003",  "t_coroll", "s_i2000"};
constexpr std::array<std::string_view, 11> kCarFiles{"setups\\d_gravel.lsp",
                                                     "setups\\d_snow.lsp",
                                                     "setups\\d_tarmac.lsp",
                                                     "common.lsp",
                                                     "gravel.lsp",
                                                     "repair.ini",
                                                     "r_gravel.lsp",
                                                     "r_snow.lsp",
                                                     "r_tarmac.lsp",
                                                     "snow.lsp",
                                                     "tarmac.lsp"};

// The service's eight cars: the physics package's name (its entry folder) and
// the car's model, whose files lie below "Cars\<model_path>\" as
// <model_file>.sgc and friends.
struct Car {
    std::string_view path;
    std::string_view model_path;
    std::string_view model_file;
};
constexpr std::array<Car, 8> kCars{{{"c_xsara", "XSARA", "xsara"},
                                    {"h_accent", "ACCENT", "accent"},
                                    {"mg_zr", "ZR", "zr"},
                                    {"m_lancer", "LANCER_EVO_VII", "Lancer_Evo_VII"},
                                    {"p_206", "PEUGEOT_206", "Peugeot_206"},
                                    {"s_i2003", "IMPREZA03", "impreza03"},
                                    {"t_coroll", "COROLLA", "corolla"},
                                    {"s_i2000", "IMPREZA00", "impreza00"}}};
constexpr std::array<std::string_view, 8> kCarNames{
    "Citroen Xsara", "Hyundai Accent",      "MG ZR Super 1600", "Mitsubishi Lancer Evo VII",
    "Peugeot 206",   "Subaru Impreza 2003", "Toyota Corolla",   "Subaru Impreza 2000"};

}  // namespace demo
