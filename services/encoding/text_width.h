#pragma once
// Fitting texts into the host's menu font.
#include <string>

namespace grn::encoding {

// The width of one byte in the menu font, in the units of the host's text
// drawing (single precision, as the host sums them).
float menu_font_width(unsigned char c);

// The text cut to `max_width`: walking at most its first 256 characters, each
// character is taken while the width so far is below the maximum (so the last
// one may pass it). When the walk ends at or past the maximum, the last two
// characters taken become ".." (".." alone when fewer were taken).
std::string trim_to_width(const char* text, float max_width);

}  // namespace grn::encoding
