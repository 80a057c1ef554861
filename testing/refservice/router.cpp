/*
 * Keeps routes in the order they were added and finds the one for a request in a single pass,
 * remembering the best prefix seen so far.
 */
#include "router.h"

namespace refservice {

void Router::add(std::string method, std::string path, Handler handler) {
    routes_.push_back(Route{std::move(method), std::move(path), false, std::move(handler)});
}

void Router::add_prefix(std::string method, std::string prefix, Handler handler) {
    routes_.push_back(Route{std::move(method), std::move(prefix), true, std::move(handler)});
}

Response Router::route(const Request& request, Context& context) const {
    const Route* best = nullptr;
    for (const Route& r : routes_) {
        if (r.method != request.method) continue;
        if (!r.prefix && r.path == request.path) return r.handler(request, context);
        // Only a strictly longer prefix replaces best, so the earlier of two equal ones wins. The
        // loop still goes on, because an exact route may follow.
        if (r.prefix && request.path.rfind(r.path, 0) == 0 && (!best || r.path.size() > best->path.size()))
            best = &r;
    }
    return best ? best->handler(request, context) : not_found();
}

}  // namespace refservice
