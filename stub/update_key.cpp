// dist/GRNstub.dll verifies with the key a deployment configures; the test
// build defines update_public_key_hex() from its own generated key instead.
#include "grn_config.h"
#include "package_signature.h"

std::string_view grn::stub::update_public_key_hex() { return grn::config::update_public_key; }
