#pragma once
// Requests as the plug-ins send them and replies as they read them. Request
// lines end in LF (the plug-ins) or CR LF (anything else); replies are
// HTTP/1.0 with CR LF and a Content-Length, and the connection closes after
// each one.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refservice {

struct Request {
    std::string method;   // "GET", "POST"
    std::string target;   // as sent after "/": "rally.php?a=1&_h=..."
    std::string path;     // target up to '?'
    std::string query;    // after '?', raw; empty without one
    std::string version;  // "HTTP/1.0", "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name (any case), or empty.
    std::string header(std::string_view name) const;
};

// The request line and header lines, without the empty line that ends them.
// Nothing when the request line is not "METHOD /target VERSION".
std::optional<Request> parse_head(std::string_view head);

// "a=1&b=x%20y" -> {a: "1", b: "x y"}; '+' is a blank; the last of a repeated key counts.
std::map<std::string, std::string> parse_query(std::string_view query);

struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
};

Response ok(std::string body);
Response not_found();
Response bad_request();
// The service's refusal: a reply whose first line is "0 " and the message.
Response refusal(std::string_view message);

// Status line, Content-Type, Content-Length, empty line, body.
std::string serialize(const Response& response);

}  // namespace refservice
