// Base64 (RFC 4648 and the lenient decoding the application relies on) and
// the menu-font width cut.
#include <gtest/gtest.h>

#include <random>

#include "encoding/base64.h"
#include "encoding/text_width.h"

using grn::encoding::base64_decode;
using grn::encoding::base64_encode;
using grn::encoding::menu_font_width;
using grn::encoding::trim_to_width;

TEST(Base64, Rfc4648TestVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded) << plain;
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
    EXPECT_EQ(base64_encode(std::string_view("\xff\xfe\xfd\xfc", 4)), "//79/A==");
}

TEST(Base64, AnyBytesSurviveARoundTrip) {
    std::mt19937 rng(1460);
    for (std::size_t n = 0; n < 70; ++n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        const std::string text = base64_encode(bytes);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(base64_decode(text), bytes) << n;
    }
    EXPECT_EQ(base64_decode("AAAA"), std::string(3, '\0'));
}

TEST(Base64, MalformedInputIsDecodedNotRejected) {
    const std::pair<const char*, std::string> cases[] = {
        {"Zm9vY", "foo"},                      // a fifth character is ignored
        {"Zm9", ""},                           // fewer than four: nothing
        {"Zm=v", "f`/"},                       // "=" before the last group counts as 0
        {"Zm9v\nYmFy", "foo\x01\x89\x85"},      // a line break shifts and corrupts, it is not skipped
        {"Z!9v", std::string("d\x0f\x6f", 3)}, // a character outside the alphabet counts as 0
        {"Zg==Zg==", std::string("f\x00\x00\x66", 4)},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode(text), bytes) << text;
}

TEST(TextWidth, TheFontTableAsData) {
    const std::pair<unsigned char, float> cases[] = {
        {' ', 6.3f}, {'!', 2.5f}, {'.', 2.5f}, {'1', 4.4f}, {'@', 9.4f}, {'I', 3.8f}, {'W', 10.0f},
        {'\\', 5.6f}, {'_', 8.1f}, {'`', 3.1f}, {'m', 9.4f}, {'w', 7.2f}, {'~', 6.3f}, {0, 6.3f},
        {31, 6.3f}, {127, 6.3f}, {200, 6.3f}, {255, 6.3f},
    };
    for (const auto& [c, width] : cases) EXPECT_EQ(menu_font_width(c), width) << int(c);
}

TEST(TextWidth, TrimCases) {
    const std::string long_text(300, '!');  // 2.5 each: 256 of them are 640 wide
    struct Case {
        std::string text;
        float max;
        std::string result;
    };
    const Case cases[] = {
        {"abc", 100, "abc"},
        {"abc", 10, ".."},          // "a" 6.3, "b" 12.6: stop, cut
        {"abc", 0, ".."},
        {"", 0, ".."},
        {"", 5, ""},
        {"!!", 5, ".."},            // exactly the maximum gets ".." too
        {"!!", 5.01f, "!!"},
        {"Hello world", 40, "Hello .."},  // H e l l o blank w = 39.2, then "o": 45.5
        {long_text, 1000, std::string(256, '!')},
        {long_text, 640, std::string(254, '!') + ".."},
        {std::string(256, '!'), 640, std::string(254, '!') + ".."},
        {"\x01\xe9z", 100, "\x01\xe9z"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_to_width(c.text.c_str(), c.max), c.result) << c.text << " " << c.max;
}
