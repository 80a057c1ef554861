/*
 * Turns recorded drawing calls into a grid of character cells and renders that grid as plain text
 * or terminal output. Text changes only a cell's character and boxes change only its attribute, so
 * a box never hides text, and where boxes overlap the last one drawn wins. Drawing accumulates
 * until the grid is cleared; the status line survives clearing.
 */
#include "screen.h"

#include <algorithm>
#include <cmath>

#include "code_page.h"

namespace sim {

namespace {
// Floor, not truncation, keeps positions just left of the page negative: x = -4 gives column -1,
// not 0.
int col_of(double x) { return static_cast<int>(std::floor(x / 8.0)); }
int row_of(double y) { return static_cast<int>(std::floor(y / 16.0)); }
}  // namespace

void Screen::clear() {
    for (auto& row : cells_)
        for (auto& c : row) c = Cell{};
    for (auto& b : beyond_) b.clear();
}

// A text placed far off the page is not the game's to show either.
constexpr int kBeyondMost = 1024;

void Screen::put(int row, int col, char ch) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols + kBeyondMost) return;
    // The cast keeps bytes from 128 up, negative where char is signed, from being blanked as
    // control characters.
    ch = (static_cast<unsigned char>(ch) < 32) ? ' ' : ch;
    if (col < kCols) {
        cells_[row][col].ch = ch;
        return;
    }
    std::string& b = beyond_[row];
    const auto at = static_cast<std::size_t>(col - kCols);
    // Blanks fill the gap up to the new character, so an index here is always the column minus 80.
    if (b.size() <= at) b.resize(at + 1, ' ');
    b[at] = ch;
}

void Screen::fill(double x, double y, double w, double h, Attr attr) {
    // The last covered pixel is x + w - 1 and the end is exclusive: x = 67, w = 280 covers columns
    // 8 to 43.
    const int c0 = std::max(0, col_of(x)), c1 = std::min(kCols, col_of(x + w - 1) + 1);
    const int r0 = std::max(0, row_of(y)), r1 = std::min(kRows, row_of(y + h - 1) + 1);
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) cells_[r][c].attr = attr;
}

void Screen::draw(const std::vector<testhost::GameCall>& calls) {
    for (const auto& call : calls) {
        const auto& n = call.nums;
        if (call.op == "WriteText" && n.size() >= 2) {
            const int r = row_of(n[1]);
            int c = col_of(n[0]);
            for (char ch : call.text) put(r, c++, ch);
        } else if (call.op == "WriteGameMessage" && n.size() >= 3) {
            // The position is in the second and third numbers; the first is not used.
            const int r = row_of(n[2]);
            int c = col_of(n[1]);
            for (char ch : call.text) put(r, c++, ch);
        } else if (call.op == "DrawSelection" && n.size() >= 4) {
            fill(n[0], n[1], n[2], n[3], inverse);
        } else if ((call.op == "DrawFlatBox" || call.op == "DrawBlackOut") && n.size() >= 4) {
            // The whole page is dimmed every frame; only smaller boxes show.
            if (n[2] * n[3] < 0.9 * 640 * 480) fill(n[0], n[1], n[2], n[3], shaded);
        }
    }
}

std::string Screen::text() const {
    std::string out;
    std::vector<std::string> bars;
    for (int r = 0; r < kRows; ++r) {
        std::string line;
        int first = -1, last = -1;
        for (int c = 0; c < kCols; ++c) {
            line += cells_[r][c].ch;
            if (cells_[r][c].attr == inverse) {
                if (first < 0) first = c;
                last = c;
            }
        }
        line += beyond_[r];
        // On an all-blank line the search gives npos, and adding 1 wraps to 0, so the whole line
        // goes.
        line.erase(line.find_last_not_of(' ') + 1);
        out += from_code_page(line) + "\n";
        if (first >= 0)
            bars.push_back("selection: row " + std::to_string(r) + " columns " + std::to_string(first) + "-" +
                           std::to_string(last));
    }
    if (!status_.empty()) out += status_ + "\n";
    for (const auto& b : bars) out += b + "\n";
    return out;
}

std::string Screen::ansi(int width) const {
    std::string out = "\x1b[H";
    for (int r = 0; r < kRows; ++r) {
        // 255 matches no attribute, so each row's first cell emits its sequence after the previous
        // row's reset.
        unsigned char attr = 255;
        for (int c = 0; c < kCols; ++c) {
            const Cell& cell = cells_[r][c];
            if (cell.attr != attr) {
                attr = cell.attr;
                out += attr == inverse ? "\x1b[0;7m" : attr == shaded ? "\x1b[0;2;47;30m" : "\x1b[0m";
            }
            out += from_code_page(std::string(1, cell.ch));
        }
        // Without this guard a narrower width would wrap to a huge count; width 83 shows three
        // more characters.
        if (width > kCols)
            out += "\x1b[0m" + from_code_page(beyond_[r].substr(0, static_cast<std::size_t>(width - kCols)));
        // Erasing to the line's end removes leftovers of a longer earlier frame, since the screen
        // is not cleared.
        out += "\x1b[0m\x1b[K\r\n";
    }
    out += "\x1b[0;1m" + status_ + "\x1b[0m\x1b[K";
    return out;
}

}  // namespace sim
