#pragma once
// A table of weighted choices and a seeded draw from it: the chaos driver's
// events, reply forms and folder changes are each one such table, so what the
// driver does, and how often, reads from the table alone.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace chaos {

using Rng = std::mt19937_64;

template <typename Kind>
struct Weighted {
    Kind kind;
    const char* name;
    unsigned weight;
};

template <typename Kind, std::size_t N>
const Weighted<Kind>& draw(const Weighted<Kind> (&table)[N], Rng& rng) {
    unsigned total = 0;
    for (const auto& row : table) total += row.weight;
    unsigned pick = std::uniform_int_distribution<unsigned>(0, total - 1)(rng);
    for (const auto& row : table) {
        if (pick < row.weight) return row;
        pick -= row.weight;
    }
    return table[N - 1];
}

inline std::uint64_t below(Rng& rng, std::uint64_t n) {
    return n ? std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng) : 0;
}

inline bool chance(Rng& rng, unsigned percent) { return below(rng, 100) < percent; }

// `n` bytes of any value, NUL and high bytes included.
inline std::string random_bytes(Rng& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(below(rng, 256));
    return s;
}

}  // namespace chaos
