// Loads the plug-in the way the game does and reports what happened. This is
// the seed of the terminal simulator: the same test host, driven by a person.
#include <cstdio>
#include <cstring>

#include "platform/testing.h"
#include "plugin_host.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) {
            std::puts("usage: grn_sim\n  Loads the Gravelrunner plug-in through the test host, creates it,\n"
                      "  draws its menu page a few times and reports the calls it made.");
            return 0;
        }
    }
    platform::testing::MessageBoxWatcher boxes;
    testhost::PluginHost host;
    if (!host.loaded()) {
        std::fprintf(stderr, "grn_sim: cannot load %s: %s\n", testhost::PluginHost::default_plugin_path().c_str(),
                     host.load_error().c_str());
        return 1;
    }
    std::printf("loaded %s\n", testhost::PluginHost::default_plugin_path().c_str());
    if (!host.create()) {
        std::printf("RBR_CreatePlugin returned null\n");
        for (const auto& m : boxes.texts()) std::printf("message box: %s\n", m.c_str());
        return 1;
    }
    std::printf("RBR_CreatePlugin returned a plug-in named \"%s\", ready: %s\n", host.name().c_str(),
                host.is_ready() ? "yes" : "no");
    for (int frame = 0; frame < 3; ++frame) {
        host.draw_front_end();
        host.tick_front_end(1.0f / 60);
    }
    std::printf("3 menu frames drawn; the plug-in made %zu calls to the game\n", host.game.calls.size());
    for (const auto& c : host.game.calls) std::printf("  %s %s\n", c.op.c_str(), c.text.c_str());
    host.destroy();
    std::printf("plug-in destroyed through slot 0\n");
    return 0;
}
