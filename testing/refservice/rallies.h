#pragma once
// Online rallies (docs/application.md, "Online rallies"): the rally lists, a
// rally's stage rows, the reports and results of its stages, split rankings,
// standings and stage comments. Every request is signed with the client's
// version text and carries a session ("sid=<token>" right after the "?").
#include <array>
#include <string>
#include <string_view>

#include "database.h"
#include "router.h"

namespace refservice {

class ConfigFile;

// The demo rallies and their seeded field of drivers and times, the same on
// every start; nothing happens when the database holds rallies already.
bool seed_demo_rallies(Database& db, const ConfigFile& config, std::string& error);

// The seeded field of drivers (none has an account), and a fixed
// pseudo-random number in [0, 1) for a driver, a group of results and a stage:
// the seeded hotlap rankings use the same field and the same luck.
const std::array<std::string_view, 24>& demo_drivers();
double demo_spread(int driver, int group, int stage);

// plugin/<build>/rally.php?sid=...: the open rallies, or, by which parameters
// are present, a rally's stage rows, a stage report, a split ranking, a result
// upload, standings or a stage comment.
Response rally(const Request& request, Context& context);

// plugin/<build>/rally_cont.php?sid=...: the rallies the player can continue.
Response rally_continue(const Request& request, Context& context);

// Reply texts, shared with the tests.
namespace text {

// A Lua string literal of `s` that a data-only reader reads back as `s`.
std::string lua_string(const std::string& s);
// `s` fit for one field of a pipe-separated row: no "|", no line end.
std::string pipe_field(const std::string& s);
// The shortest decimal text that reads back as exactly `v`.
std::string number(double v);
// Seconds as the client shows them: [m:]ss.mmm, milliseconds cut.
std::string stage_time(double seconds);

}  // namespace text

}  // namespace refservice
