#pragma once
// Players and sessions: the demo account, the login, and the signature check
// every signed request passes.
#include <optional>
#include <string>

#include "database.h"
#include "router.h"

namespace refservice {

// Seeds the demo player of the settings (demo_user, demo_password), and the
// developer accounts (developer_accounts) with the same password, unless the
// database has them already.
bool seed_demo_user(Database& db, const class ConfigFile& config, std::string& error);

// The password key the service keeps for `name`, if the player exists.
std::optional<std::string> password_key(Database& db, const std::string& name);

// True when `request` ends in "&_h=" followed by the keyed digest of
// everything before it, keyed with `key`.
bool signature_holds(const Request& request, const std::string& key);

// The player a login's session token ("sid=<token>" carries it) belongs to.
std::optional<std::string> session_player(Database& db, const std::string& token);

// plugin/<build>/login.php?name=N&_h=D, signed with the player's password key.
// Success: a greeting line, then the session string as the last line.
Response login(const Request& request, Context& context);

}  // namespace refservice
