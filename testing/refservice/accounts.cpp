/*
 * Keeps players and sessions in the database and decides who may log in. A login looks up the key
 * stored for the name in the query, checks the signature at the end of the request target with it,
 * and only then stores a new token in sessions and hands it out. session_player turns such a token
 * back into a name. Seeding stores the MD5 of the configured password as that key.
 */
#include "accounts.h"

#include <array>
#include <chrono>
#include <random>
#include <sstream>

#include "config_file.h"
#include "hash/md5.h"
#include "hash/signing.h"

namespace refservice {

namespace {

std::string new_token() {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 32; ++i) t += hex[rng() & 15];
    return t;
}

}  // namespace

// The demo player, and the developer accounts with the same password, so the
// developer tools of the Utils menu can be reached against this service.
bool seed_demo_user(Database& db, const ConfigFile& config, std::string& error) {
    const std::string password = config.get("demo_password");
    // Joined with a space and split at whitespace: "demo" and "ann bob" give three players, and an
    // empty setting adds none.
    std::istringstream names(config.get("demo_user") + " " + config.get("developer_accounts"));
    for (std::string name; names >> name;) {
        // OR IGNORE keeps a row that exists, so a changed demo_password does not reach players
        // seeded earlier.
        Statement st(db, "INSERT OR IGNORE INTO users (name, passkey) VALUES (?, ?);");
        st.bind(1, name).bind(2, grn::hash::md5_hex(password));
        if (!st.run()) {
            error = std::string("cannot seed the demo player: ") + sqlite3_errmsg(db.handle());
            return false;
        }
    }
    return true;
}

std::optional<std::string> password_key(Database& db, const std::string& name) {
    // Bound, never spliced: a name is whatever the request says.
    Statement st(db, "SELECT passkey FROM users WHERE name = ?;");
    st.bind(1, name);
    if (!st.row()) return std::nullopt;
    return st.text(0);
}

// Splits at the last marker: "/login.php?name=a&_h=12" has the signed part "/login.php?name=a" and
// the digest "12". The digest must come last, since whatever follows the marker is compared as
// part of it.
bool signature_holds(const Request& request, const std::string& key) {
    const std::size_t at = request.target.rfind("&_h=");
    if (at == std::string::npos) return false;
    const std::string signed_part = request.target.substr(0, at);
    const std::string given = request.target.substr(at + 4);
    grn::hash::Md5 md5;
    return given == grn::hash::keyed_digest(md5, signed_part.c_str(), key.c_str());
}

Response login(const Request& request, Context& context) {
    const auto query = parse_query(request.query);
    const auto name = query.find("name");
    if (name == query.end()) return refusal("Bad login");
    const auto key = password_key(context.db, name->second);
    // An unknown player and a wrong password look the same from outside.
    if (!key || !signature_holds(request, *key)) return refusal("Bad login");
    const std::string token = new_token();
    Statement st(context.db, "INSERT INTO sessions (token, name, created) VALUES (?, ?, ?);");
    st.bind(1, token).bind(2, name->second);
    // Whole seconds since the epoch, to fit the INTEGER column.
    st.bind(3, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()));
    if (!st.run()) return refusal("The service cannot log you in now");
    return ok("Welcome, " + name->second + "\nsid=" + token + "\n");
}

std::optional<std::string> session_player(Database& db, const std::string& token) {
    if (token.empty()) return std::nullopt;
    Statement st(db, "SELECT name FROM sessions WHERE token = ?;");
    st.bind(1, token);
    if (!st.row()) return std::nullopt;
    return st.text(0);
}

}  // namespace refservice
