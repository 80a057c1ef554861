#pragma once
// The service as the chaos driver plays it: each request gets a reply drawn
// from good and bad forms (a valid record for its path, a truncated one, an
// error page, a "0 ..." refusal, an empty body, a huge body, a slow one, one
// closed early, garbage), from its own seeded stream so a run's replies follow
// its seed. Behind the forms it keeps what a rally service keeps: the players'
// sessions, each player's progress through the rallies, the stage times it
// stored under each player, the rallies it closed; and it refuses as a real
// service does (docs/chaos.md, "The service").
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "results.h"
#include "scripted_server.h"
#include "weighted.h"

namespace chaos {

class ReplyForms {
public:
    explicit ReplyForms(std::uint64_t seed) : rng_(seed ^ 0x5EEDF00DULL) {}
    // The reply to `request` (its head); called on the server's thread.
    scripted::Reply answer(const std::string& request);
    // How many replies of each form were handed out.
    std::map<std::string, long> counts();
    // How many stage uploads were refused, by kind (a closed rally, stored
    // already, a stage the player is not on, no session) or answered with
    // what says nothing (an HTML page with status 200, an empty body, the
    // reply lost after the time was stored).
    std::map<std::string, long> refusals();
    // The player of a session the service handed out; empty for one it never did.
    std::string player_of(const std::string& session);
    // Logins answered with a session, by player.
    std::map<std::string, long> logins();

    // The stage times stored, by player|rally|stage: the first upload of a
    // player's stage that reached the store (whatever becomes of its reply);
    // the same upload again is answered without a new row, another time for
    // that stage is refused.
    std::map<std::string, StoredRow> stored();
    // The player|rally|stage keys the service will never take a time for: a
    // stage the service moved the player past, the stages of a rally that
    // closed as the player sent a time for it.
    std::set<std::string> refused_for_good();
    // The rallies it closed (it takes no time for them any more), by id.
    std::set<std::string> closed_rallies();

private:
    struct Rally {
        bool closed = false;
    };
    std::string session_player(const std::string& path);
    int next_stage(const std::string& player, int rally);
    std::string rally_list(const std::string& player);
    std::string valid_body(const std::string& path);
    // Set when the upload was refused or not stored: the reply that says so.
    bool upload(const std::string& path, bool reaches, std::string& refusal);

    std::mutex lock_;
    Rng rng_;
    std::map<std::string, long> counts_, refusals_, logins_;
    std::map<std::string, std::string> sessions_;  // the session line as sent after "?" -> player
    std::map<int, Rally> rallies_;
    std::map<std::string, StoredRow> stored_;
    std::set<std::string> forGood_;
    std::set<std::string> entered_;  // player|rally of each rally a player has begun
};

// A query parameter's value from a request path, %XX decoded; empty when absent.
std::string query_value(const std::string& path, const std::string& name);

// The rallies have this many stages, in two legs: 1 and 2, then 3.
constexpr int kRallyStages = 3;

}  // namespace chaos
