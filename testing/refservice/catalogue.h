#pragma once
// The car catalogues the client loads at start (unsigned, read by anyone):
// JSON arrays of records; records with an `id` are keyed by it on the client.
#include <string>

#include "router.h"

namespace refservice {

// The catalogue of that name ("cars", "carmodels", "cargroups",
// "car_group_map") as its reply body; empty for any other name.
std::string catalogue_json(const std::string& name);

// Whether the catalogue has a car of that id, and whether car_group_map puts
// it in that group.
bool car_exists(int id);
bool car_in_group(int car, int group);

// plugin/<build>/<name>.php for the four catalogue names.
Response catalogue(const std::string& name);

}  // namespace refservice
