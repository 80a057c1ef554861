#pragma once
// Plays the game's side of the plug-in boundary: provides the host memory, sets
// the build byte, loads the plug-in library, calls RBR_CreatePlugin and then
// drives the returned object only through its table of function pointers, by
// slot number, exactly as the game does.
#include <cstdint>
#include <string>
#include <vector>

#include "member_call.h"
#include "platform/module.h"
#include "rbr/IRBRPlugin.h"
#include "rbr/addresses.h"
#include "recording_game.h"

namespace testhost {

// The function in slot `slot` of the object's table.
inline void* slot_function(void* object, int slot) { return (*reinterpret_cast<void* const* const*>(object))[slot]; }

// Calls slot `slot` of the object's function table as the game does.
template <typename R, typename... A>
R call_slot(void* object, int slot, A... args) {
    auto fn = reinterpret_cast<R(TESTHOST_MEMBER*)(void*, A...)>(slot_function(object, slot));
    return fn(object, args...);
}

class PluginHost {
public:
    // Writes `buildByte` at the build address, then loads a fresh copy of the
    // library (its own process-wide state, whatever earlier tests did).
    // The copy goes to `copyFolder` when one is given (the update loader
    // finds the game folder from where it was loaded), else to a folder of
    // the test host's own.
    explicit PluginHost(std::uint8_t buildByte = rbr::addr::kSupportedBuildByte,
                        std::string libraryPath = default_plugin_path(), std::string copyFolder = {});
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    static std::string default_plugin_path();

    bool loaded() const { return module_.is_open(); }
    const std::string& load_error() const { return loadError_; }
    platform::Module& module() { return module_; }

    // RBR_CreatePlugin with our game; remembers and returns the object (or null).
    void* create();
    void* object() const { return object_; }

    std::string name();
    void draw_front_end();
    void draw_results();
    void front_end_event(char key, bool up, bool down, bool left, bool right, bool select);
    void tick_front_end(float elapsed);
    void stage_started(int map, const char* player, bool falseStart);
    void handle_result(float cp1, float cp2, float finish, const char* player);
    void check_point(float time, int id, const char* player);
    bool is_ready();
    // Slot 0 with the flag that frees the object, as the host does at exit.
    void destroy();
    // Forgets the object without calling it (a test destroyed it itself).
    void forget() { object_ = nullptr; }

    RecordingGame game;

private:
    platform::Module module_;
    std::string copyPath_;
    std::string loadError_;
    void* object_ = nullptr;
};

}  // namespace testhost
