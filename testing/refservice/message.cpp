/*
 * Turns the text of a request into a Request and a Response back into text. parse_head() splits
 * the request line and headers and leaves the query raw; parse_query() decodes it later, when a
 * handler needs the values. The small reply builders set status and body, and serialize() adds the
 * headers. Nothing here keeps state between calls.
 */
#include "message.h"

namespace refservice {

namespace {

bool same_text_any_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, by adding 32 ('A' 65 becomes 'a' 97), so the result does
        // not depend on the locale.
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string url_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        default:
            return "Internal Server Error";
    }
}

}  // namespace

std::string Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_text_any_case(key, name)) return value;
    return {};
}

std::optional<Request> parse_head(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A last line without a line feed is still kept; the loop has to stop here because there
        // is nothing left to step past.
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    if (lines.empty()) return std::nullopt;

    Request request;
    std::string_view first = lines[0];
    auto sp1 = first.find(' ');
    // The target is what lies between the first and the last blank, so it may contain blanks
    // itself. If both searches find the same one, a part is missing.
    auto sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    request.method = std::string(first.substr(0, sp1));
    std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = std::string(first.substr(sp2 + 1));
    // The empty test must come before target[0] is read. rfind with position 0 tests for the
    // prefix only.
    if (request.method.empty() || target.empty() || target[0] != '/' ||
        request.version.rfind("HTTP/", 0) != 0)
        return std::nullopt;
    // The leading slash is dropped, so paths compare directly with routes such as
    // "plugin/data/gravelrunner.ver".
    target.remove_prefix(1);
    request.target = std::string(target);
    auto q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));

    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        // A line without a colon is skipped and does not fail the request.
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(trim(lines[i].substr(0, colon))),
                                     std::string(trim(lines[i].substr(colon + 1))));
    }
    return request;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> values;
    while (!query.empty()) {
        auto amp = query.find('&');
        // Pairs are split before they are decoded, so an encoded "%26" stays part of its value.
        // Only the first "=" separates: "x=1=2" gives "1=2", and a bare key gets an empty value.
        std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            std::string key = url_decode(pair.substr(0, eq));
            values[key] = eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

Response ok(std::string body) { return Response{200, std::move(body)}; }
Response not_found() { return Response{404, {}}; }
Response bad_request() { return Response{400, {}}; }
// A refusal still has status 200; the client tells it by the body, for example "0 No such stage".
Response refusal(std::string_view message) { return Response{200, "0 " + std::string(message) + "\n"}; }

std::string serialize(const Response& response) {
    std::string text = "HTTP/1.0 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    text += "Content-Type: " + response.content_type + "\r\n";
    // The length counts the bytes of the body alone, and the second line end closes the headers.
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
    text += response.body;
    return text;
}

}  // namespace refservice
