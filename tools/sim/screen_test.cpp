// The page as text: a text that runs past column 80 (the game's font is
// narrower than a cell) stays whole in the capture and shows in a terminal as
// far as it is wide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen.h"

namespace {

using C = testhost::GameCall;

std::string row(const std::string& text, int r) {
    std::size_t at = 0;
    for (int i = 0; i < r; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(SimScreen, TextPastColumn80StaysWholeInTheCapture) {
    sim::Screen s;
    s.draw({C{"WriteText", {10, 465}, "Gravelrunner v0.40.1460"}, C{"WriteText", {510, 465}, "Online rallies for RBR"},
            C{"WriteGameMessage", {3, 600, 160}, "split +1.2"}});
    EXPECT_EQ(row(s.text(), 29), " Gravelrunner v0.40.1460" + std::string(39, ' ') + "Online rallies for RBR");
    EXPECT_EQ(row(s.text(), 10), std::string(75, ' ') + "split +1.2");
    s.clear();
    EXPECT_EQ(row(s.text(), 29), "");
}

TEST(SimScreen, TheTerminalShowsAsMuchAsItIsWide) {
    sim::Screen s;
    s.draw({C{"WriteText", {510, 465}, "Online rallies for RBR"}});
    EXPECT_NE(s.ansi(80).find("Online rallies fo\x1b[0m\x1b[K\r\n"), std::string::npos);
    EXPECT_NE(s.ansi(100).find("Online rallies fo\x1b[0mr RBR\x1b[0m\x1b[K\r\n"), std::string::npos);
    EXPECT_NE(s.ansi(83).find("Online rallies fo\x1b[0mr R\x1b[0m\x1b[K\r\n"), std::string::npos);
}

TEST(SimScreen, TextFarOffThePageIsDropped) {
    sim::Screen s;
    s.draw({C{"WriteText", {1e6, 10}, "far"}, C{"WriteText", {-8, 10}, "xleft"}});
    EXPECT_EQ(row(s.text(), 0), "left");
}

}  // namespace
