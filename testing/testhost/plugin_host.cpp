#include "plugin_host.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "host_memory.h"
#include "platform/process.h"

#ifndef GRN_PLUGIN_FILE
#error "GRN_PLUGIN_FILE must name the plug-in library"
#endif

namespace fs = std::filesystem;

namespace testhost {

std::string PluginHost::default_plugin_path() {
#if defined(_WIN32)
    // Windows test programs and the plug-in share one bin/ folder.
    return platform::executable_dir() + GRN_PLUGIN_FILE;
#else
    return GRN_PLUGIN_FILE;
#endif
}

PluginHost::PluginHost(std::uint8_t buildByte, std::string libraryPath, std::string copyFolder) {
    HostMemory::ensure();
    HostMemory::set_build_byte(buildByte);
    // A copy under a new name is a new library to the loader: a fresh load-time
    // check and fresh process-wide state, whatever an earlier test left behind.
    // The name holds the process too: test programs running side by side share
    // the folder, and overwriting a copy another process has loaded would
    // change its code under it.
    static std::atomic<int> counter{0};
    std::error_code ec;
    fs::path src(libraryPath);
    fs::path dir = copyFolder.empty() ? fs::temp_directory_path(ec) / "grn-testhost" : fs::path(copyFolder);
    fs::create_directories(dir, ec);
    fs::path copy = dir / (src.stem().string() + "-" + std::to_string(platform::current_process_id()) + "-" +
                           std::to_string(counter++) + src.extension().string());
    fs::copy_file(src, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        loadError_ = "cannot copy " + src.string() + ": " + ec.message();
        return;
    }
    copyPath_ = copy.string();
    if (!module_.open(copyPath_)) loadError_ = module_.last_error();
}

PluginHost::~PluginHost() {
    destroy();
    module_.close();
    if (!copyPath_.empty()) {
        std::error_code ec;
        fs::remove(copyPath_, ec);
    }
}

void* PluginHost::create() {
    auto fn = reinterpret_cast<RBR_CreatePlugin_fn*>(module_.symbol("RBR_CreatePlugin"));
    if (!fn) return nullptr;
    object_ = fn(static_cast<IRBRGame*>(game.as_game()));
    return object_;
}

namespace slot = rbr::plugin_slot;

std::string PluginHost::name() {
    const char* n = call_slot<const char*>(object_, slot::GetPluginName);
    return n ? n : "";
}
void PluginHost::draw_front_end() { call_slot<void>(object_, slot::DrawFrontEnd); }
void PluginHost::draw_results() { call_slot<void>(object_, slot::DrawResults); }
void PluginHost::front_end_event(char key, bool up, bool down, bool left, bool right, bool select) {
    call_slot<void>(object_, slot::FrontEndEvent, key, up, down, left, right, select);
}
void PluginHost::tick_front_end(float elapsed) { call_slot<void>(object_, slot::TickFrontEnd, elapsed); }
void PluginHost::stage_started(int map, const char* player, bool falseStart) {
    call_slot<void>(object_, slot::StageStarted, map, player, falseStart);
}
void PluginHost::handle_result(float cp1, float cp2, float finish, const char* player) {
    call_slot<void>(object_, slot::HandleResult, cp1, cp2, finish, player);
}
void PluginHost::check_point(float time, int id, const char* player) {
    call_slot<void>(object_, slot::CheckPoint, time, id, player);
}
bool PluginHost::is_ready() { return call_slot<bool>(object_, slot::IsReady); }

void PluginHost::destroy() {
    if (!object_) return;
    call_slot<void*>(object_, slot::Delete, 1u);
    object_ = nullptr;
}

}  // namespace testhost
