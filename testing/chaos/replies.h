#pragma once
// The service as the chaos driver plays it: each request gets a reply drawn
// from good and bad forms (a valid record for its path, a truncated one, an
// error page, a "0 ..." refusal, a huge body, a slow one, one closed early,
// garbage), from its own seeded stream so a run's replies follow its seed.
#include <map>
#include <mutex>
#include <string>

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

    // The stage results the service stored, as the real one does: the first
    // upload of a rally's stage is stored (whatever becomes of its reply),
    // the same upload again is answered without a new row, another one for
    // that stage is refused. Keyed by "rally|stage", the finish time as sent.
    struct Stored {
        std::string time3;
        long repeats = 0;  // the same upload again (a retry or a kept one sent again)
    };
    std::map<std::string, Stored> stored();

private:
    std::mutex lock_;
    Rng rng_;
    std::map<std::string, long> counts_;
    std::map<std::string, Stored> stored_;
};

// A query parameter's value from a request path, %XX decoded; empty when absent.
std::string query_value(const std::string& path, const std::string& name);

}  // namespace chaos
