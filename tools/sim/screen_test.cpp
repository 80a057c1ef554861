// The page as text: a text that runs past column 80 (the game's font is
// narrower than a cell) stays whole in the capture and shows in a terminal as
// far as it is wide.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code_page.h"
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

// The game types and draws in Windows-1252; the capture and the keys are UTF-8.
TEST(SimCodePage, LettersTypedAndShownAsTheGameHasThem) {
    struct Case {
        const char* utf8;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"Setup_1", std::string("Setup_1")},
        {"S\xc3\xa4\xc3\xa4t\xc3\xb6_\xc3\x85\xc3\x96", std::string("S\xe4\xe4t\xf6_\xc5\xd6")},
        {"\xe2\x82\xac \xc5\xb8 \xc2\xa0\xc3\xbf", std::string("\x80 \x9f \xa0\xff")},
        {"\xc5\x91", std::nullopt},          // U+0151: no such letter in the code page
        {"\xd0\xb6", std::nullopt},          // Cyrillic
        {"\xc3", std::nullopt},               // cut short
        {"\xf0\x9f\x98\x80", std::nullopt},  // beyond the basic plane
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(sim::to_code_page(c.utf8), c.bytes);
        if (c.bytes) {
            EXPECT_EQ(sim::from_code_page(*c.bytes), c.utf8);
        }
    }
    EXPECT_EQ(sim::from_code_page("\x81"), "\xef\xbf\xbd");
}

TEST(SimScreen, CodePageTextShowsAsUtf8) {
    sim::Screen s;
    s.draw({C{"WriteText", {0, 0}, "S\xe4\xe4t\xf6 x"}});
    EXPECT_EQ(row(s.text(), 0), "S\xc3\xa4\xc3\xa4t\xc3\xb6 x");
    EXPECT_NE(s.ansi(80).find("S\xc3\xa4\xc3\xa4t\xc3\xb6 x"), std::string::npos);
}

}  // namespace
