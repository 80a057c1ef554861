// Planted beside the main plug-in under the name of a system library it
// imports (sensapi.dll, whose IsNetworkAlive fake_main_importing.dll uses):
// an import is satisfied by name, so a loader that looked in grndata\ first
// would take this one. Never called.
extern "C" __declspec(dllexport) int IsNetworkAlive() { return 0; }
