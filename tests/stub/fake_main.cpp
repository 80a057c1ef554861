// A stand-in for the main plug-in in the loader's tests: its entry returns one
// object whose slot 1 names it, unless the file "grndata\decline" exists in
// the game folder, when it declines as a main plug-in does that wants an update.
#include <cstdio>

#include "export.h"
#include "rbr/IRBRPlugin.h"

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

}  // namespace

extern "C" GRN_EXPORT IRBRPlugin* RBR_CreatePlugin(IRBRGame*) {
    if (std::FILE* f = std::fopen("grndata\\decline", "rb")) {
        std::fclose(f);
        return nullptr;
    }
    return &plugin;
}
