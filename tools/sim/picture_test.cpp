// The picture of a known frame, compared pixel for pixel with the committed
// reference: the renderer is deterministic, so any change to it shows here.
// After a deliberate change, write a new reference with
//   build/native/bin/test_sim_picture --write-reference tools/sim/testdata/picture_reference.png
// and look at it before committing it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "picture.h"

namespace {

std::string g_write_reference;

std::vector<testhost::GameCall> known_frame() {
    using C = testhost::GameCall;
    return {
        C{"SetColor", {0, 0, 0, 0.4}, ""},
        C{"DrawFlatBox", {0, 0, 640, 480}, ""},
        C{"SetColor", {0, 0, 0, 0.85}, ""},
        C{"DrawFlatBox", {60, 40, 300, 200}, ""},
        C{"SetFont", {1}, ""},
        C{"SetMenuColor", {4}, ""},
        C{"WriteText", {70, 45}, "Heading"},
        C{"DrawSelection", {67, 64, 280, 21}, ""},
        C{"SetMenuColor", {3}, ""},
        C{"WriteText", {70, 66}, "Selected entry"},
        C{"SetFont", {0}, ""},
        C{"WriteText", {70, 90}, "small font: D\xe9j\xe0 vu 1:23.500"},
        C{"SetColor", {0.2, 0.9, 0.3, 0.5}, ""},
        C{"DrawFlatBox", {70, 110, 100, 30}, ""},
        C{"DrawBlackOut", {200, 110, 100, 30}, ""},
        C{"DrawBox", {1222, 70, 150}, ""},
        C{"DrawCarIcon", {200, 150, 3}, ""},
        C{"WriteGameMessage", {3, 20, 170}, "Result not sent"},
        C{"SetColor", {1, 1, 1, 1}, ""},
        C{"WriteText", {600, 470}, "cut at the right edge"},
    };
}

TEST(SimPicture, KnownFrameMatchesTheReference) {
    sim::Picture picture;
    ASSERT_TRUE(picture.ready()) << picture.error();
    picture.draw(known_frame());
    std::string error;
    if (!g_write_reference.empty()) {
        ASSERT_TRUE(picture.write_png(g_write_reference, error)) << error;
        GTEST_SKIP() << "wrote " << g_write_reference;
    }
    std::vector<std::uint8_t> reference;
    ASSERT_TRUE(sim::Picture::read_png(GRN_PICTURE_REFERENCE, reference, error)) << error;
    ASSERT_EQ(reference.size(), picture.rgb().size());
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        if (reference[i] != picture.rgb()[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first difference at pixel (" << (first / 3) % sim::Picture::kWidth << ", "
                             << (first / 3) / sim::Picture::kWidth << ")";

    // And through a file: what is written reads back as the same pixels.
    const std::string path = ::testing::TempDir() + "picture.png";
    ASSERT_TRUE(picture.write_png(path, error)) << error;
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(sim::Picture::read_png(path, again, error)) << error;
    EXPECT_EQ(again, picture.rgb());
}

TEST(SimPicture, ClearStartsEachFrameAlike) {
    sim::Picture a, b;
    ASSERT_TRUE(a.ready()) << a.error();
    a.draw(known_frame());
    a.clear();
    EXPECT_EQ(a.rgb(), b.rgb());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--write-reference") == 0) g_write_reference = argv[i + 1];
    return RUN_ALL_TESTS();
}
