#pragma once
// The keyed request digest the service checks (docs/signing.md). Its salts,
// default text and item order are settings of config/service.conf, read here
// at compile time: settings that break the scheme's rules stop the build.
#include <array>
#include <string_view>

#include "grn_config.h"
#include "hash/md5.h"

namespace grn::hash {

namespace signing {

enum class Kind { salt, salt_b_part, digest, digest_part, extra };
struct Item {
    Kind kind = Kind::extra;
    int index = 0;  // which salt (0 = A) or which part of the digest (0 = H1)
};
struct Span {
    int start = 0, length = 0;
};

inline constexpr int kItems = 18;
inline constexpr std::array<int, 7> kSaltLengths{8, 13, 8, 15, 6, 5, 11};
inline constexpr int kSaltBPartLength = 7;
inline constexpr int kDefaultTextLength = 20;
inline constexpr int kDigestLength = 32;

struct Scheme {
    std::array<std::string_view, 7> salts{};
    Span salt_b_part;
    std::array<Span, 6> digest_parts{};
    std::array<Item, kItems> order{};
    std::string_view default_text;
    bool valid = false;
};

namespace detail {

constexpr bool take_number(std::string_view& s, int* out) {
    int n = 0, digits = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        n = n * 10 + (s.front() - '0');
        s.remove_prefix(1);
        if (++digits > 3) return false;
    }
    *out = n;
    return digits > 0;
}

constexpr std::string_view take_token(std::string_view& s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && s[n] != ' ') ++n;
    const std::string_view token = s.substr(0, n);
    s.remove_prefix(n);
    return token;
}

constexpr bool parse_order(std::string_view text, std::array<Item, kItems>* order) {
    int count = 0, digests = 0, parts_seen = 0, salts_seen = 0;
    bool part_b = false, extra = false;
    for (std::string_view token = take_token(text); !token.empty(); token = take_token(text)) {
        if (count == kItems || extra) return false;  // too many, or X not last
        Item item;
        if (token.size() == 1 && token[0] >= 'A' && token[0] <= 'G') {
            item = {Kind::salt, token[0] - 'A'};
            if (item.index != salts_seen++) return false;  // salts are named in their order of first use
        } else if (token == "P") {
            if (part_b) return false;
            item = {Kind::salt_b_part, 1};
            part_b = true;
        } else if (token == "H") {
            item = {Kind::digest, 0};
            ++digests;
        } else if (token.size() == 2 && token[0] == 'H' && token[1] >= '1' && token[1] <= '6') {
            item = {Kind::digest_part, token[1] - '1'};
            if (parts_seen & (1 << item.index)) return false;
            parts_seen |= 1 << item.index;
        } else if (token == "X") {
            item = {Kind::extra, 0};
            extra = true;
        } else {
            return false;
        }
        (*order)[count++] = item;
    }
    return count == kItems && salts_seen == 7 && part_b && digests == 3 && parts_seen == 0x3F && extra;
}

constexpr bool parse_parts(std::string_view text, std::array<Span, 6>* parts) {
    for (Span& part : *parts) {
        std::string_view token = take_token(text);
        if (!take_number(token, &part.start) || token.empty() || token.front() != ':') return false;
        token.remove_prefix(1);
        if (!take_number(token, &part.length) || !token.empty()) return false;
        if (part.length < 1 || part.start + part.length > kDigestLength) return false;
    }
    return take_token(text).empty();
}

constexpr Scheme parse_scheme() {
    Scheme s;
    s.salts = {config::sign_salt_a, config::sign_salt_b, config::sign_salt_c, config::sign_salt_d,
               config::sign_salt_e, config::sign_salt_f, config::sign_salt_g};
    for (std::size_t i = 0; i < s.salts.size(); ++i)
        if (static_cast<int>(s.salts[i].size()) != kSaltLengths[i]) return s;
    s.default_text = config::sign_default_text;
    if (static_cast<int>(s.default_text.size()) != kDefaultTextLength) return s;
    std::string_view b_part = config::sign_salt_b_part;
    s.salt_b_part.length = kSaltBPartLength;
    if (!take_number(b_part, &s.salt_b_part.start) || !b_part.empty() ||
        s.salt_b_part.start + kSaltBPartLength > kSaltLengths[1])
        return s;
    if (!parse_parts(config::sign_digest_parts, &s.digest_parts)) return s;
    if (!parse_order(config::sign_order, &s.order)) return s;
    s.valid = true;
    return s;
}

}  // namespace detail

inline constexpr Scheme kScheme = detail::parse_scheme();
static_assert(kScheme.valid, "config/service.conf: the sign_* settings break the request-signing rules");

}  // namespace signing

// The keyed digest of `text` (up to its first zero byte) with `extra` (up to
// its first zero byte; nullptr for the default text), computed in `md5`, which
// is left finished.
std::string keyed_digest(Md5& md5, const char* text, const char* extra);

}  // namespace grn::hash
