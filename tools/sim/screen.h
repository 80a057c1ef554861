#pragma once
// The game's 640 x 480 drawing space as 80 x 30 character cells (8 x 16 pixels
// each): texts at their positions, selection bars as inverse cells, small
// flat boxes as shaded cells. The game's font is narrower than a cell, so a
// text near the right edge runs past column 80: the plain text keeps what
// runs past, the terminal view shows as much of it as the terminal is wide.
#include <string>
#include <vector>

#include "recording_game.h"

namespace sim {

class Screen {
public:
    static constexpr int kCols = 80, kRows = 30;

    void clear();
    // Draws one frame's calls, in order, over what is there.
    void draw(const std::vector<testhost::GameCall>& calls);
    // A line of our own (status, help) below the game's space.
    void set_status(std::string status) { status_ = std::move(status); }

    // Plain text, one line per row, trailing blanks cut; then the rows and
    // columns of the selection bars.
    std::string text() const;
    // For the terminal: the rows with ANSI attributes, from the top left;
    // what runs past column 80 as far as `width` columns reach.
    std::string ansi(int width = kCols) const;

private:
    enum Attr : unsigned char { plain = 0, shaded = 1, inverse = 2 };
    struct Cell {
        char ch = ' ';
        unsigned char attr = plain;
    };
    void fill(double x, double y, double w, double h, Attr attr);
    void put(int row, int col, char ch);
    Cell cells_[kRows][kCols];
    std::string beyond_[kRows];  // the characters from column kCols on
    std::string status_;
};

}  // namespace sim
