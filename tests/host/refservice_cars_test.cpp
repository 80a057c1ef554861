// Car packages and models of the real application against the reference
// service: the packages it serves under plugin/data/physics/cars/ and
// plugin/data/models/ install into slot 5 of the demo game folder and match
// the committed expected digests, by the blocking downloads and by the car
// manager's worker behind the waiting dialog.
#include <gtest/gtest.h>

#include <string>

#include "demo_game.h"
#include "service_fixture.h"

namespace {

class RefServiceCars : public PluginAgainstService {
protected:
    void SetUp() override {
        enter_folder("grn-cars-");
        std::string error;
        ASSERT_TRUE(demo::lay_out_game_folder(dir_.string(), error)) << error;
        start(refservice::Options{});
    }
};

TEST_F(RefServiceCars, ServedPackagesInstallCarThreeIntoSlotFive) {
    for (int id = 0; id < 8; ++id) {
        const std::string car = std::to_string(id);
        ASSERT_EQ(eval("cars:check_hash(" + car + ")"), "false") << car;
        ASSERT_EQ(eval("carmodels:check_hash(" + car + ")"), "false") << car;
    }
    run("physics:install()");
    EXPECT_EQ(eval("cars:install(3, 5)"), "true");
    EXPECT_EQ(eval("cars:check_hash(3)"), "true");
    EXPECT_EQ(eval("carmodels:check_hash(3)"), "true");
    EXPECT_EQ(eval("readini('cars\\\\cars.ini').Car05.FileName"),
              "\"Cars\\LANCER_EVO_VII\\Lancer_Evo_VII.sgc\"");
    // As the host reads them from its rebuilt archive alone.
    run("deltree('Physics')");
    EXPECT_EQ(eval("cars:get_hash(5)"), eval("cars[3].hash"));
    EXPECT_EQ(eval("physics:get_hash()"), eval("physics.hash"));
}

TEST_F(RefServiceCars, CarManagerFetchesBehindTheWaitingDialog) {
    run("gui_stack:push(carinst_gui)");
    ASSERT_EQ(eval("carinst_gui.car.val"), "Citroen Xsara");
    ASSERT_EQ(eval("carinst_gui.car.enabled"), "false");
    plugin_->FrontEndEvent(0, false, false, false, false, true);
    bool waited = false;
    draw_until([&] {
        waited = waited || eval("gui_stack.curr == netwait2_gui") == "true";
        return eval("carinst_gui.car.enabled") == "true";
    });
    EXPECT_TRUE(waited) << "the waiting dialog was shown";
    EXPECT_EQ(eval("gui_stack.curr == carinst_gui"), "true");
    EXPECT_EQ(eval("carinst_gui.car.val"), "Citroen Xsara");
    EXPECT_EQ(eval("cars:co_check_hash(0)"), "true");
}

}  // namespace
