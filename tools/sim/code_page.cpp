/*
 * Both directions share one table: from_code_page indexes it by byte, while byte_of searches it
 * for a code point. Conversion to the code page is all or nothing, as one bad sequence or unmapped
 * character discards the output. The way back cannot fail, since an undefined byte becomes a
 * replacement character.
 */
#include "code_page.h"

#include <cstdint>

namespace sim {

namespace {

// Bytes 0x80 to 0x9F; 0 where the code page defines no character. The rest
// of the upper half is Latin-1, the byte's own code point.
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::optional<unsigned char> byte_of(std::uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    // Code points 0x80 to 0x9F also land here, match no entry and are refused.
    for (unsigned i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// Writes at most three bytes, so cp must not exceed 0xFFFF; 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::optional<std::string> to_code_page(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Zero marks a stray continuation byte or a four-byte lead, whose characters the code page
        // lacks anyway.
        std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        // The length check must precede the loop below, which reads up to utf8[i + n - 1].
        if (n == 0 || i + n > utf8.size()) return std::nullopt;
        std::uint32_t cp = n == 1 ? lead : n == 2 ? (lead & 0x1Fu) : (lead & 0x0Fu);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            // For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3Fu);
        }
        const auto b = byte_of(cp);
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
        i += n;
    }
    return out;
}

std::string from_code_page(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and break the comparisons and
        // the table index.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80 || b >= 0xA0) append_utf8(out, b);
        else append_utf8(out, kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD);
    }
    return out;
}

}  // namespace sim
