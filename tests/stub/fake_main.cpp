// A stand-in for the main plug-in in the loader's tests: its entry returns one
// object whose slot 1 names it. Built twice: fake_main.dll, and
// fake_main_declining.dll (FAKE_MAIN_DECLINES), whose entry declines as a
// main plug-in does that wants an update (each of its calls adds a line to
// declined.txt in the working folder, the tests' game folder, so a test can
// tell how often the loader tried it), and fake_main_importing.dll
// (FAKE_MAIN_IMPORTS), which imports a system library the test process has
// not loaded, to show where the loader lets its imports come from.
#include <cstdio>

#include "export.h"
#include "rbr/IRBRPlugin.h"

#ifdef FAKE_MAIN_IMPORTS
// sensapi.dll's, by name (the planted library's import library, which the
// system's matches).
extern "C" __declspec(dllimport) int IsNetworkAlive();
#endif

namespace {

class FakeMain final : public IRBRPlugin {
public:
    void* RBR_THISCALL DeleteWithFlags(unsigned int) override { return this; }
    const char* RBR_THISCALL GetPluginName() override { return "fake main plug-in"; }
    void RBR_THISCALL DrawFrontEnd() override {}
    void RBR_THISCALL DrawResults() override {}
    void RBR_THISCALL FrontEndEvent(char, bool, bool, bool, bool, bool) override {}
    void RBR_THISCALL TickFrontEnd(float) override {}
    void RBR_THISCALL StageStarted(int, const char*, bool) override {}
    void RBR_THISCALL HandleResult(float, float, float, const char*) override {}
    void RBR_THISCALL CheckPoint(float, int, const char*) override {}
};

FakeMain plugin;

#ifdef FAKE_MAIN_IMPORTS
// Read at entry, so the import stays; never called.
void* volatile imported = nullptr;
#endif

}  // namespace

extern "C" GRN_EXPORT IRBRPlugin* RBR_CreatePlugin(IRBRGame*) {
#ifdef FAKE_MAIN_IMPORTS
    imported = reinterpret_cast<void*>(&IsNetworkAlive);
#endif
#ifdef FAKE_MAIN_DECLINES
    if (std::FILE* log = std::fopen("declined.txt", "ab")) {
        std::fputs("declined\n", log);
        std::fclose(log);
    }
    return nullptr;
#else
    return &plugin;
#endif
}
