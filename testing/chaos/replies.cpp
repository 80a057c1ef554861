/*
 * Plays a web service that answers well or badly at random. For each request, answer() draws a
 * form, works out a good body from the request path, and then delivers that body, spoils it or
 * replaces it. It also keeps a ledger of the stage results that count as having arrived, so a test
 * can compare what the client believes with what was stored. The generator, the tally of forms and
 * the ledger are shared between calls, and one mutex guards them.
 */
#include "replies.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "demo_game.h"

namespace chaos {

namespace {

enum class Form { valid, truncated, html, refusal, huge, lying_length, slow, closed_early, garbage, status };

// The numbers add up to 80, so they are shares and not percentages: valid has 30 of 80, or 37.5%.
// The names double as keys of the tally that counts() returns.
const Weighted<Form> kForms[] = {
    {Form::valid, "valid", 30},    {Form::truncated, "truncated", 8},
    {Form::html, "html", 6},       {Form::refusal, "refusal", 8},
    {Form::huge, "huge", 2},       {Form::lying_length, "lying length", 4},
    {Form::slow, "slow", 6},       {Form::closed_early, "closed early", 6},
    {Form::garbage, "garbage", 5}, {Form::status, "error status", 5},
};

// Takes the second word of the request line: "GET /a?b=1 HTTP/1.0" gives "/a?b=1". A line end also
// stops it, so a request without a protocol version works. With no space at all the path is empty,
// and valid_body then falls through to record lines.
std::string request_path(const std::string& request) {
    const auto start = request.find(' ');
    if (start == std::string::npos) return "";
    const auto end = request.find_first_of(" \r\n", start + 1);
    return request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

bool has(const std::string& path, const char* what) { return path.find(what) != std::string::npos; }

std::string hex(Rng& rng, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += digits[below(rng, 16)];
    return s;
}

// A body the plug-in takes as a good answer to `path`.
std::string valid_body(const std::string& path, Rng& rng) {
    // The packages the demo service serves (physics, cars, models).
    const auto data = path.find("plugin/data/");
    if (data != std::string::npos && !has(path, ".ver")) {
        // 12 is the length of "plugin/data/". With no '?' the count is huge and substr runs to the
        // end; a '?' before the name makes it 0. For "/plugin/data/physics?x" it is 20 - 13 = 7,
        // hence "physics". An unknown name goes on to the checks below.
        const std::string name = path.substr(data + 12, path.find('?') - std::min(path.find('?'), data + 12));
        if (const demo::Package* p = demo::find_package(name)) return p->bytes;
    }
    if (has(path, ".ver")) return chance(rng, 80) ? "0.40.1460\n" : "";
    if (has(path, "cargroups.php")) return R"([{"id":1,"name":"Default"},{"id":2,"name":"Group B \u00e9"}])";
    if (has(path, "car_group_map.php")) return R"([{"group_id":1,"car_id":0},{"group_id":2,"car_id":3}])";
    if (has(path, "carmodels.php"))
        return R"([{"id":1,"name":"Model","path":"m1","file":"m1"},{"id":2,"name":"Z\u00fc","path":"m2"}])";
    if (has(path, "cars.php"))
        return R"([{"id":1,"name":"Car one","carmodel_id":1,"hash":"00"},{"id":7,"name":"Seven","carmodel_id":2}])";
    if (has(path, "login")) return "1\nWelcome\nsid=" + hex(rng, 32) + "\n";
    // Online rallies, so that random walks reach a stage and its result: a
    // rally list, a stage list, result rows for the rest.
    if (has(path, "rally.php?") || has(path, "rally_cont.php?")) {
        // The leading '&' keeps this from matching other parameters such as "rally_id=". The order
        // matters too: the rally list is tried first, then a request without "stage_no=" gets the
        // stage list, and the rest get result rows.
        if (has(path, "&rally=")) return "1|21|Falstone|1|1|0||||1\n2|10|Kaihuavaara|3|3|100||6|0|0\n";
        if (!has(path, "stage_no=")) {
            return "{rally_id=" + std::to_string(7 + below(rng, 200)) +
                   ",rally_name=\"Chaos\",u_n=\"x\",description=\"\",damage_id=3,num_stages=2,password=\"\","
                   "leg_no=1,num_legs=1,open_time=\"2026-01-01 00:00:00\",close_time=\"2036-01-01 00:00:00\","
                   "start_st=1,end_st=3,prevcar=\"\",prevtyre=\"\",setup=\"null\",wear=\"\",stage_comment=" +
                   std::to_string(below(rng, 2)) + "}\n";
        }
        return "1|0|Leader|5|10|20|100|\n2|1|Me|3|11|22|101.5|nice\n";
    }
    // Record lines as the service sends them (read as data, never run).
    std::string body = "1\n";
    // Zero to five records, so a body with only the "1" line is among the good answers.
    const long lines = static_cast<long>(below(rng, 6));
    for (long i = 0; i < lines; ++i)
        body +=
            "{ id = " + std::to_string(below(rng, 100)) + ", name = \"rec " + std::to_string(i) + "\" }\n";
    return body;
}

std::string ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// Returns the decoded value of one query parameter, or an empty string if it is absent. Only %XX
// escapes are decoded; a '+' stays as it is, and so does an escape cut off at the end, such as
// "%4".
std::string query_value(const std::string& path, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = 0;
    while ((at = path.find(key, at)) != std::string::npos) {
        // The name must follow '?' or '&'. Looking for "id" in "?rally_id=7&id=3" skips the match
        // inside "rally_id" and yields 3.
        if (at > 0 && (path[at - 1] == '&' || path[at - 1] == '?')) break;
        at += key.size();
    }
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    const std::string raw = path.substr(start, path.find('&', start) - start);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// The lock is held for the whole call because every draw advances rng_, so concurrent requests are
// answered one after another. The form is drawn and counted before the path is looked at.
scripted::Reply ReplyForms::answer(const std::string& request) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto& form = draw(kForms, rng_);
    ++counts_[form.name];
    const std::string path = request_path(request);
    // A stage result reaches the service's store with every form that
    // delivered the request to it; the form then decides what becomes of the
    // reply (a connection closed early or a truncated reply: stored, and the
    // client does not know).
    if (has(path, "rally.php?") && has(path, "time3=")) {
        const bool reached = form.kind == Form::valid || form.kind == Form::slow || form.kind == Form::truncated ||
                             form.kind == Form::closed_early || form.kind == Form::lying_length;
        if (reached) {
            const std::string key = query_value(path, "rally_id") + "|" + query_value(path, "stage_no");
            const std::string time3 = query_value(path, "time3");
            auto found = stored_.find(key);
            // The first time3 for a rally and stage wins. Say 101.5 is stored and the reply is
            // truncated: a retry with 101.5 raises repeats to 1 and still gets the drawn form,
            // while 102 is refused whatever the form and leaves 101.5 in place. Times are compared
            // as text, so "101.50" would count as different.
            if (found == stored_.end()) {
                stored_[key] = Stored{time3, 0};
            } else if (found->second.time3 != time3) {
                return scripted::Reply(ok("0 Your result for this stage is stored already\n"));
            } else {
                ++found->second.repeats;
            }
        }
    }
    if (std::getenv("GRN_CHAOS_TRACE_REPLIES"))
        std::fprintf(stderr, "reply %s: %s\n", form.name, path.c_str());
    // Built for every form, even those that don't send it, so its random draws are always used up.
    const std::string good = ok(valid_body(path, rng_));
    switch (form.kind) {
        case Form::valid:
            // One time in five the reply has bare newlines and no Content-Length. Its body is
            // generated anew and may differ from the one in `good`.
            return scripted::Reply(chance(rng_, 20) ? "HTTP/1.0 200 OK\n\n" + valid_body(path, rng_) : good);
        case Form::truncated:
            // The cut counts from the start of the headers, so it can fall inside them or in the
            // body. At least one byte is always missing.
            return scripted::Reply(good.substr(0, below(rng_, good.size())));
        case Form::html:
            return scripted::Reply(
                ok("<html><head><title>502 Bad Gateway</title></head>\n<body>oops</body></html>\n"));
        case Form::refusal:
            return scripted::Reply(ok("0 The service refuses: " + std::to_string(below(rng_, 1000)) + "\n"));
        case Form::huge: {
            // Lines of a record body, a megabyte or two of them.
            std::string body = "1\n";
            const std::string line = "{ id = 1, name = \"" + std::string(200, 'x') + "\" }\n";
            while (body.size() < (1u << 20) + below(rng_, 1u << 20)) body += line;
            return scripted::Reply(ok(body));
        }
        case Form::lying_length: {
            // Values around the 31- and 32-bit limits, one too large for 64 bits, a negative one
            // and a non-number, each sent with an ordinary body.
            const char* lengths[] = {"4294967295", "4294967296", "99999999999999999999",
                                     "-1",         "2147483648", "abc"};
            return scripted::Reply(
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::string(lengths[below(rng_, 6)]) + "\r\n\r\n" +
                valid_body(path, rng_));
        }
        case Form::slow: {
            scripted::Reply r;
            r.pause(static_cast<int>(below(rng_, 400)));
            // In 10 to 60 pieces whatever the size (a package is megabytes):
            // the server answers one connection at a time.
            const std::size_t pieces = 10 + below(rng_, 51);
            // The floor of 8 bytes means short replies go out in fewer pieces: 200 bytes in 50
            // pieces would be 4 each, so they become 25 pieces of 8.
            r.send_pieces(good, std::max<std::size_t>(8, good.size() / pieces),
                          static_cast<int>(below(rng_, 20)));
            return r;
        }
        case Form::closed_early: {
            scripted::Reply r;
            // Half the time up to 19 bytes go out, barely more than the status line; otherwise
            // nothing is sent.
            if (chance(rng_, 50)) r.send(good.substr(0, below(rng_, 20)));
            return r;
        }
        case Form::garbage:
            return scripted::Reply(chance(rng_, 50) ? random_bytes(rng_, below(rng_, 600))
                                                    : ok(random_bytes(rng_, below(rng_, 600))));
        case Form::status: {
            // The body after these status lines is a good one, so only the status line tells the
            // client that something is off. The last entry brings its own Location header.
            const char* lines[] = {"HTTP/1.0 404 Not Found", "HTTP/1.1 500 Internal Server Error",
                                   "HTTP/1.0 200",           "HTTP/1.0 2000 OK",
                                   "HTTP/9.9 200 OK",        "HTTP/1.0 302 Found\r\nLocation: /x"};
            return scripted::Reply(std::string(lines[below(rng_, 6)]) + "\r\n\r\n" + valid_body(path, rng_));
        }
    }
    return scripted::Reply(good);
}

// Returns a copy made under the lock, so the caller can read it while requests are still being
// answered.
std::map<std::string, long> ReplyForms::counts() {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
}

std::map<std::string, ReplyForms::Stored> ReplyForms::stored() {
    std::lock_guard<std::mutex> guard(lock_);
    return stored_;
}

}  // namespace chaos
