#include "catalogue.h"

#include <array>
#include <string_view>

namespace refservice {

namespace {

// The same records the client ships (scripts/features/catalogue.lua), so a start
// online and a start offline see one catalogue.
struct Car {
    int id;
    std::string_view name, path, model_path, model_file;
    int box;
};

constexpr std::array<Car, 8> kCars{{
    {0, "Citroen Xsara", "c_xsara", "XSARA", "xsara", 1261},
    {1, "Hyundai Accent", "h_accent", "ACCENT", "accent", 1262},
    {2, "MG ZR Super 1600", "mg_zr", "ZR", "zr", 1263},
    {3, "Mitsubishi Lancer Evo VII", "m_lancer", "LANCER_EVO_VII", "Lancer_Evo_VII", 1264},
    {4, "Peugeot 206", "p_206", "PEUGEOT_206", "Peugeot_206", 1265},
    {5, "Subaru Impreza 2003", "s_i2003", "IMPREZA03", "impreza03", 1266},
    {6, "Toyota Corolla", "t_coroll", "COROLLA", "corolla", 1267},
    {7, "Subaru Impreza 2000", "s_i2000", "IMPREZA00", "impreza00", 1266},
}};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Records joined into one JSON array, each built by `record`.
template <typename F>
std::string array_of(F record) {
    std::string out = "[";
    for (const Car& c : kCars) {
        if (out.size() > 1) out += ",";
        out += record(c);
    }
    return out + "]";
}

}  // namespace

std::string catalogue_json(const std::string& name) {
    if (name == "cars")
        return array_of([](const Car& c) {
            return "{\"id\":" + std::to_string(c.id) + ",\"name\":" + quoted(c.name) + ",\"path\":" + quoted(c.path) +
                   ",\"carmodel_id\":" + std::to_string(c.id) + ",\"box\":" + std::to_string(c.box) + "}";
        });
    if (name == "carmodels")
        return array_of([](const Car& c) {
            return "{\"id\":" + std::to_string(c.id) + ",\"name\":" + quoted(c.name) +
                   ",\"path\":" + quoted(c.model_path) + ",\"filename\":" + quoted(c.model_file) + ",\"fallback\":0}";
        });
    if (name == "cargroups") return "[{\"id\":1,\"name\":\"Default\"}]";
    if (name == "car_group_map")
        return array_of([](const Car& c) { return "{\"group_id\":1,\"car_id\":" + std::to_string(c.id) + "}"; });
    return "";
}

Response catalogue(const std::string& name) {
    std::string body = catalogue_json(name);
    if (body.empty()) return not_found();
    Response r = ok(std::move(body));
    r.content_type = "application/json";
    return r;
}

}  // namespace refservice
