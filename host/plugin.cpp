#include "plugin.h"

#include "process_state.h"

GravelrunnerPlugin::GravelrunnerPlugin(IRBRGame* game) : game_(game) {
    grn::process().game = game;
    ready_ = true;
}

GravelrunnerPlugin::~GravelrunnerPlugin() {
    if (grn::process().currentPlugin == this) grn::process().currentPlugin = nullptr;
}

void* GravelrunnerPlugin::DeleteWithFlags(unsigned int flags) {
    // Bit 0 asks for the memory to be freed, as the host's compiler encodes it.
    if (flags & 1u) {
        delete this;
        return nullptr;
    }
    this->~GravelrunnerPlugin();
    return this;
}

const char* GravelrunnerPlugin::GetPluginName() { return "Gravelrunner"; }
void GravelrunnerPlugin::DrawFrontEnd() {}
void GravelrunnerPlugin::DrawResults() {}
void GravelrunnerPlugin::FrontEndEvent(char, bool, bool, bool, bool, bool) {}
void GravelrunnerPlugin::TickFrontEnd(float) {}
void GravelrunnerPlugin::StageStarted(int, const char*, bool) {}
void GravelrunnerPlugin::HandleResult(float, float, float, const char*) {}
void GravelrunnerPlugin::CheckPoint(float, int, const char*) {}
bool GravelrunnerPlugin::IsReady() { return ready_; }
