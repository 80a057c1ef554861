#pragma once
// Hotlaps (docs/application.md, "Hotlaps"): each stage's ranking of the best
// time per driver and car, the checkpoint and finish splits of a run, the
// result upload, and the ranking view — the one request the client sends
// unsigned, since anyone may look at a ranking.
#include <string>

#include "database.h"
#include "router.h"

namespace refservice {

// A seeded field of times on several stages, so rankings have twenty and
// more rows; nothing happens when the database holds hotlaps already.
bool seed_demo_hotlaps(Database& db, std::string& error);

// plugin/<build>/hotlap.php?sid=...&stageid=N (unsigned: the ranking view),
// or signed with `stageid`, `carid`, `time1`, `time2`, `time3` (a result),
// or signed with `stageid`, `time`, `cp` (a split).
Response hotlap(const Request& request, Context& context);

}  // namespace refservice
