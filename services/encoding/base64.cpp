/*
 * Encodes three bytes at a time into four characters and decodes groups of four back, through a
 * reverse table built at compile time from the encoder's own alphabet, so the two directions
 * cannot disagree.
 */
#include "encoding/base64.h"

#include <array>
#include <cstdint>

namespace grn::encoding {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to 0.
constexpr std::array<std::uint8_t, 256> kReverse = [] {
    std::array<std::uint8_t, 256> table{};
    // Stopping at 64 leaves out the string's terminating zero.
    for (std::uint8_t v = 0; v < 64; ++v) table[static_cast<unsigned char>(kAlphabet[v])] = v;
    return table;
}();

}  // namespace

std::string base64_encode(const void* data, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        out += kAlphabet[b[i] >> 2];
        out += kAlphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)];
        out += kAlphabet[((b[i + 1] & 15) << 2) | (b[i + 2] >> 6)];
        out += kAlphabet[b[i + 2] & 63];
    }
    // One byte left fills two characters, the second padded with four zero bits: "M" (77) gives 77
    // >> 2 = 19, "T", and (77 & 3) << 4 = 16, "Q", so "TQ==".
    if (n - i == 1) {
        out += kAlphabet[b[i] >> 2];
        out += kAlphabet[(b[i] & 3) << 4];
        out += "==";
    } else if (n - i == 2) {
        out += kAlphabet[b[i] >> 2];
        out += kAlphabet[((b[i] & 3) << 4) | (b[i + 1] >> 4)];
        out += kAlphabet[(b[i + 1] & 15) << 2];
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    const std::size_t groups = text.size() / 4;
    std::string out;
    out.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::string_view q = text.substr(g * 4, 4);
        const std::uint32_t bits = kReverse[static_cast<unsigned char>(q[0])] << 18 |
                                   kReverse[static_cast<unsigned char>(q[1])] << 12 |
                                   kReverse[static_cast<unsigned char>(q[2])] << 6 |
                                   kReverse[static_cast<unsigned char>(q[3])];
        const bool last = g + 1 == groups;
        // Padding adds only zero bits, so it matters just for the byte count: "TQ==" packs to 19
        // << 18 | 16 << 12, whose top byte is 77, and the two zero bytes below it are dropped.
        const int bytes = (last && q[3] == '=') ? (q[2] == '=' ? 1 : 2) : 3;
        out += static_cast<char>(bits >> 16);
        if (bytes > 1) out += static_cast<char>((bits >> 8) & 0xFF);
        if (bytes > 2) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

}  // namespace grn::encoding
