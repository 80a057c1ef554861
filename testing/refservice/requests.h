#pragma once
// What every scripted request of the client has in common: the query read
// into a map, ids and times read strictly, the signature and session
// checked, and the split ranking message both rallies and hotlaps answer a
// checkpoint with.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "router.h"

namespace refservice {

using Query = std::map<std::string, std::string>;

// A stage takes minutes; a time beyond this is no stage time but a broken or
// forged number, and it would swamp every total it joined.
constexpr double kMaxStageSeconds = 24 * 60 * 60;
// The split ranking shows this many rows around the player ("pos" setting).
constexpr long long kMinSplitRows = 3, kMaxSplitRows = 7;

std::optional<std::string> get(const Query& q, const char* key);
bool has(const Query& q, const char* key);

// Decimal digits only, no sign, at most nine: every id fits 32 bits.
std::optional<long long> parse_id(const std::optional<std::string>& s);

// A time as the client writes a number: digits, an optional fraction and
// exponent. No sign, so no negative time; no "nan" or "inf"; at most
// kMaxStageSeconds.
std::optional<double> parse_time(const std::optional<std::string>& s);

// A signed request of a logged-in player: the signature made with the
// client's version text holds and "sid" names a session. Otherwise the
// refusal to answer with.
std::optional<Response> admit(const Request& request, Context& context, Query& q, std::string& player);

// The split message of checkpoint `cp` (3: the finish): a first line with the
// player's place and gap to the fastest, then `rows` ranking lines around the
// player. `others` are the other drivers' times, fastest first.
std::string split_message(int cp, std::vector<std::pair<std::string, double>> others, const std::string& player,
                          double mine, long long rows);

}  // namespace refservice
