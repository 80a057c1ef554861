#pragma once
// The game's 640 x 480 drawing space as a picture: the recorded drawing calls
// of a frame painted in order (texts in a fixed bitmap font per game font,
// colours from SetColor/SetMenuColor, flat boxes blended by their alpha,
// black-outs, selection bars, image boxes and car icons as labelled frames),
// written as a PNG. The same calls always give the same pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "recording_game.h"

namespace sim {

class Picture {
public:
    static constexpr int kWidth = 640, kHeight = 480;

    // Loads the fonts (Terminus, from Debian's console-setup-linux); `error`
    // says what is missing when `ready()` is false.
    Picture();
    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Starts a frame: the game's own picture behind the menu, and the drawing
    // state the game starts a frame with.
    void clear();
    void draw(const std::vector<testhost::GameCall>& calls);

    bool write_png(const std::string& path, std::string& error) const;
    // Reads a PNG of this size into RGB rows (for comparing pictures).
    static bool read_png(const std::string& path, std::vector<std::uint8_t>& rgb, std::string& error);
    const std::vector<std::uint8_t>& rgb() const { return rgb_; }

    struct Font {
        int height = 0;
        std::vector<std::uint8_t> glyphs;  // `height` bytes per glyph, one row per byte
        int glyph_of[256] = {};            // Latin-1 byte -> glyph
    };

private:
    struct Colour {
        float r = 1, g = 1, b = 1, a = 1;
    };
    void blend(int x, int y, const Colour& c);
    void fill(double x, double y, double w, double h, const Colour& c);
    void frame(double x, double y, double w, double h, const Colour& c);
    void text(double x, double y, const std::string& s, const Font& font, const Colour& c);

    std::vector<std::uint8_t> rgb_;
    Font fonts_[2];  // small, big
    int font_ = 0;
    Colour colour_;
    std::string error_;
};

}  // namespace sim
