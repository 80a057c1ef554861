#pragma once
// Base64 with the standard alphabet of RFC 4648, "=" padding, no line breaks.
// Shared by the script functions and the tyre-data exchange of stage control.
#include <cstddef>
#include <string>
#include <string_view>

namespace grn::encoding {

// 4 * ceil(n / 3) characters.
std::string base64_encode(const void* data, std::size_t n);
inline std::string base64_encode(std::string_view bytes) { return base64_encode(bytes.data(), bytes.size()); }

// Never rejects its input: trailing characters beyond a multiple of four are
// ignored, a character outside the alphabet (or "=" before the last group)
// counts as 0, and a last group ending in "=" or "==" gives two or one bytes.
std::string base64_decode(std::string_view text);

}  // namespace grn::encoding
