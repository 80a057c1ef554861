#pragma once
// Finds the game window and puts the key handler in front of its procedure.
namespace grn {

// Starts the thread that looks for the game window ("D3D Window") every 500 ms,
// never giving up, and subclasses it once per process. It never touches the
// script state. Starting it while it still runs does nothing.
void start_window_hook_thread();
// At library unload: the thread never outlives the library's code.
void stop_window_hook_thread();

}  // namespace grn
