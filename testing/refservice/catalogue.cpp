#include "catalogue.h"

#include <array>
#include <string_view>

#include "demo_catalogue.h"

namespace refservice {

namespace {

// The same records the client ships (scripts/features/catalogue.lua), so a start
// online and a start offline see one catalogue. Cars, their packages and
// models are the demo catalogue's; only the picture (`box`) each car shows in
// the choosers is the catalogue's own.
constexpr std::array<int, demo::kCars.size()> kBoxes{1261, 1262, 1263, 1264, 1265, 1266, 1267, 1266};
static_assert(demo::kCarNames.size() == demo::kCars.size());

// Every car is in the one group, "Default".
constexpr int kDefaultGroup = 1;

struct Car {
    int id;
    std::string_view name, path, model_path, model_file;
    int box;
};

Car car(std::size_t i) {
    const demo::Car& c = demo::kCars[i];
    return Car{static_cast<int>(i), demo::kCarNames[i], c.path, c.model_path, c.model_file, kBoxes[i]};
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Records joined into one JSON array, each built by `record`.
template <typename F>
std::string array_of(F record) {
    std::string out = "[";
    for (std::size_t i = 0; i < demo::kCars.size(); ++i) {
        if (out.size() > 1) out += ",";
        out += record(car(i));
    }
    return out + "]";
}

}  // namespace

std::string catalogue_json(const std::string& name) {
    if (name == "cars")
        return array_of([](const Car& c) {
            return "{\"id\":" + std::to_string(c.id) + ",\"name\":" + quoted(c.name) +
                   ",\"path\":" + quoted(c.path) + ",\"carmodel_id\":" + std::to_string(c.id) +
                   ",\"box\":" + std::to_string(c.box) + "}";
        });
    if (name == "carmodels")
        return array_of([](const Car& c) {
            return "{\"id\":" + std::to_string(c.id) + ",\"name\":" + quoted(c.name) +
                   ",\"path\":" + quoted(c.model_path) + ",\"filename\":" + quoted(c.model_file) +
                   ",\"fallback\":0}";
        });
    if (name == "cargroups") return "[{\"id\":" + std::to_string(kDefaultGroup) + ",\"name\":\"Default\"}]";
    if (name == "car_group_map")
        return array_of([](const Car& c) {
            return "{\"group_id\":" + std::to_string(kDefaultGroup) + ",\"car_id\":" + std::to_string(c.id) +
                   "}";
        });
    return "";
}

bool car_exists(int id) { return id >= 0 && static_cast<std::size_t>(id) < demo::kCars.size(); }

bool car_in_group(int car, int group) { return car_exists(car) && group == kDefaultGroup; }

Response catalogue(const std::string& name) {
    std::string body = catalogue_json(name);
    if (body.empty()) return not_found();
    Response r = ok(std::move(body));
    r.content_type = "application/json";
    return r;
}

}  // namespace refservice
