/*
 * Paints a list of recorded drawing calls into an RGB buffer in memory and moves such pixels to
 * and from PNG files. The constructor loads both fonts and clears the canvas; if a font fails, the
 * error stays set and drawing does nothing. Colour and font calls only change state that later
 * texts and boxes use, so the order of the calls decides the result. Shapes and letters all end in
 * `blend`, which clips and mixes each pixel. Canvas and state carry over from one `draw` to the
 * next, so a new frame on the same object needs `clear` first.
 */
#include "picture.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace sim {

namespace {

constexpr const char* kFontDir = "/usr/share/consolefonts/";
// The game's small and big fonts; the debug and heading fonts draw as these.
constexpr const char* kFontFiles[2] = {"Lat15-Terminus14.psf.gz", "Lat15-TerminusBold16.psf.gz"};

// A PSF1 console font (8 pixels wide) with its Unicode table: glyphs by byte,
// read through the table so that a Latin-1 byte finds its letter.
bool load_psf1(const std::string& path, Picture::Font& font, std::string& error) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        error = "no font " + path + " (Debian's console-setup-linux; tools/bootstrap installs it)";
        return false;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[4096];
    // gzread gives 0 at the end and a negative number on an error, and both end the loop. A file
    // that breaks off among its glyphs is caught by the length check below.
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) data.insert(data.end(), buf, buf + n);
    gzclose(f);
    if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04) {
        error = path + " is not a PSF1 font";
        return false;
    }
    // Bit 0 of the mode byte selects 512 glyphs over 256, and bit 1, tested further down, says
    // that a Unicode table follows them. A row of 8 pixels is one byte, so 256 glyphs of height 16
    // take 4096 bytes after the 4-byte header.
    const int count = (data[2] & 1) ? 512 : 256;
    font.height = data[3];
    const std::size_t glyph_bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(font.height);
    if (font.height == 0 || data.size() < 4 + glyph_bytes) {
        error = path + " is cut short";
        return false;
    }
    font.glyphs.assign(data.begin() + 4, data.begin() + 4 + static_cast<std::ptrdiff_t>(glyph_bytes));
    std::fill(std::begin(font.glyph_of), std::end(font.glyph_of), -1);
    if (data[2] & 2) {
        std::size_t p = 4 + glyph_bytes;
        // The table holds one list of 16-bit little-endian codes per glyph, each ended by 0xFFFF:
        // the bytes E9 00 mean code 0xE9. The first glyph to claim a code keeps it, and codes
        // above 255 are passed over.
        for (int g = 0; g < count && p + 1 < data.size(); ++g) {
            for (; p + 1 < data.size(); p += 2) {
                const unsigned u = data[p] | (data[p + 1] << 8);
                if (u == 0xFFFF) break;
                if (u < 256 && font.glyph_of[u] < 0) font.glyph_of[u] = g;
            }
            p += 2;
        }
    }
    // After this loop each entry is a valid glyph number, which `text` relies on when it indexes
    // the glyphs without a check. A byte with no glyph of its own shows the question mark, or
    // glyph 0 if that is absent too.
    for (int b = 0; b < 256; ++b)
        if (font.glyph_of[b] < 0) font.glyph_of[b] = font.glyph_of['?'] >= 0 ? font.glyph_of['?'] : 0;
    return true;
}

// What the menu colour indices stand for in this picture.
struct Rgb {
    float r, g, b;
};
constexpr Rgb kMenuColours[] = {
    {0.10f, 0.12f, 0.20f},  // MENU_BKGROUND
    {0.45f, 0.55f, 0.85f},  // MENU_SELECTION
    {0.95f, 0.75f, 0.25f},  // MENU_ICON
    {0.88f, 0.88f, 0.88f},  // MENU_TEXT
    {1.00f, 0.82f, 0.30f},  // MENU_HEADING
};

// Rounds down for negative values too: -0.5 becomes -1, where a plain cast would give 0 and pull
// an off-screen pixel into the first column.
int px(double v) { return static_cast<int>(std::floor(v)); }

}  // namespace

Picture::Picture() {
    // Stops at the first font that fails, leaving the canvas unallocated; this is why `draw` has
    // to test `ready()`.
    for (int i = 0; i < 2; ++i)
        if (!load_psf1(std::string(kFontDir) + kFontFiles[i], fonts_[i], error_)) return;
    clear();
}

void Picture::clear() {
    rgb_.assign(static_cast<std::size_t>(kWidth) * kHeight * 3, 0);
    // The game's own frame behind the menu: a dusk-coloured gradient.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            // Integer steps down the picture: the first row is 40, 60, 80 and the last one 79, 89,
            // 61.
            p[0] = static_cast<std::uint8_t>(40 + y * 40 / kHeight);
            p[1] = static_cast<std::uint8_t>(60 + y * 30 / kHeight);
            p[2] = static_cast<std::uint8_t>(80 - y * 20 / kHeight);
        }
    font_ = 0;
    colour_ = Colour{};
}

void Picture::blend(int x, int y, const Colour& c) {
    // Letters and frames may reach past the canvas, and this test is what keeps their pixels
    // inside the buffer.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    std::uint8_t* p = &rgb_[(static_cast<std::size_t>(y) * kWidth + x) * 3];
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    const float src[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) {
        // The new colour counts by its alpha and the old pixel by the rest: full white at alpha
        // 0.5 over a value of 40 gives 127.5 + 20, rounded to 148.
        const float v = std::clamp(src[k], 0.0f, 1.0f) * 255.0f * a + static_cast<float>(p[k]) * (1.0f - a);
        p[k] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
    }
}

void Picture::fill(double x, double y, double w, double h, const Colour& c) {
    // Written as a negation so that a size that is not a number is refused along with zero and
    // negative ones.
    if (!(w > 0 && h > 0)) return;
    const int x0 = std::max(0, px(x)), y0 = std::max(0, px(y));
    // Both edges round down, so boxes that touch share no pixel: one from 0 to 10.5 covers columns
    // 0 to 9, and its neighbour begins at 10. With a translucent colour a shared column would be
    // blended twice.
    const int x1 = std::min(kWidth, px(x + w)), y1 = std::min(kHeight, px(y + h));
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i) blend(i, j, c);
}

void Picture::frame(double x, double y, double w, double h, const Colour& c) {
    fill(x, y, w, 1, c);
    fill(x, y + h - 1, w, 1, c);
    fill(x, y, 1, h, c);
    fill(x + w - 1, y, 1, h, c);
}

// `x` and `y` give the top left corner of the first letter. Each byte moves 8 pixels on, with no
// line breaks; letters left of the canvas still advance, and the text ends at the right edge.
void Picture::text(double x, double y, const std::string& s, const Font& font, const Colour& c) {
    int cx = px(x);
    const int cy = px(y);
    for (unsigned char ch : s) {
        if (cx >= kWidth) break;
        const std::uint8_t* g = &font.glyphs[static_cast<std::size_t>(font.glyph_of[ch]) * font.height];
        for (int row = 0; row < font.height; ++row)
            for (int bit = 0; bit < 8; ++bit)
                if (g[row] & (0x80 >> bit)) blend(cx + bit, cy + row, c);
        cx += 8;
    }
}

// A call with too few numbers, or an operation not named here, is passed over without an error.
void Picture::draw(const std::vector<testhost::GameCall>& calls) {
    if (!ready()) return;
    const Colour selection{0.95f, 0.55f, 0.15f, 0.55f};
    const Colour black{0, 0, 0, 0.75f};
    const Colour label{0.9f, 0.9f, 0.9f, 1};
    for (const auto& call : calls) {
        const auto& n = call.nums;
        const std::string& op = call.op;
        if (op == "SetColor" && n.size() >= 4) {
            colour_ = Colour{static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                             static_cast<float>(n[3])};
        } else if (op == "SetMenuColor" && !n.empty()) {
            const int i = static_cast<int>(n[0]);
            // An index outside the table leaves the current colour as it was.
            if (i >= 0 && i < static_cast<int>(std::size(kMenuColours)))
                colour_ = Colour{kMenuColours[i].r, kMenuColours[i].g, kMenuColours[i].b, 1};
        } else if (op == "SetFont" && !n.empty()) {
            // Game fonts 1 and 3 use the big font, any other number the small one, so `font_`
            // stays a valid index into `fonts_`.
            font_ = static_cast<int>(n[0]) == 1 || static_cast<int>(n[0]) == 3 ? 1 : 0;
        } else if (op == "WriteText" && n.size() >= 2) {
            text(n[0], n[1], call.text, fonts_[font_], colour_);
        } else if (op == "WriteGameMessage" && n.size() >= 3) {
            // The position starts at the second number here. The text is big and white and leaves
            // the current font and colour untouched for later calls.
            text(n[1], n[2], call.text, fonts_[1], Colour{1, 1, 1, 1});
        } else if (op == "DrawFlatBox" && n.size() >= 4) {
            fill(n[0], n[1], n[2], n[3], colour_);
        } else if (op == "DrawBlackOut" && n.size() >= 4) {
            fill(n[0], n[1], n[2], n[3], black);
        } else if (op == "DrawSelection" && n.size() >= 4) {
            fill(n[0], n[1], n[2], n[3], selection);
        } else if (op == "DrawBox" && n.size() >= 3) {
            // The game's image: a frame of the box size with its number.
            frame(n[1], n[2], 64, 20, label);
            text(n[1] + 4, n[2] + 3, "#" + std::to_string(static_cast<int>(n[0])), fonts_[0], label);
        } else if (op == "DrawCarIcon" && n.size() >= 3) {
            frame(n[0], n[1], 48, 20, label);
            text(n[0] + 4, n[1] + 3, "car" + std::to_string(static_cast<int>(n[2])), fonts_[0], label);
        }
    }
}

bool Picture::write_png(const std::string& path, std::string& error) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "libpng could not start";
        return false;
    }
    // libpng reports an error by jumping back to this point, from any of the calls below. Such a
    // jump skips destructors, so no object that needs one should be created after this line; the
    // file handle is declared above it and is closed on return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng failed writing " + path;
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, &rgb_[static_cast<std::size_t>(y) * kWidth * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool Picture::read_png(const std::string& path, std::vector<std::uint8_t>& rgb, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "cannot read " + path + ": " + image.message;
        return false;
    }
    // The format must be set before PNG_IMAGE_SIZE is used, since the size depends on it: 3 bytes
    // per pixel, so 921600 for 640 x 480.
    image.format = PNG_FORMAT_RGB;
    if (image.width != static_cast<png_uint_32>(kWidth) || image.height != static_cast<png_uint_32>(kHeight)) {
        // Once the header has been read, leaving without finishing the read needs this call to
        // release what libpng holds.
        png_image_free(&image);
        error = path + " is not " + std::to_string(kWidth) + " x " + std::to_string(kHeight);
        return false;
    }
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = "cannot read " + path + ": " + image.message;
        return false;
    }
    return true;
}

}  // namespace sim
