#pragma once
// Marks the few symbols a plug-in library exports.
#if defined(_WIN32)
#define GRN_EXPORT __declspec(dllexport)
#else
#define GRN_EXPORT __attribute__((visibility("default")))
#endif

// Entries that native test hosts and the simulator call in place of the game's
// patched code (a Linux test host cannot reach a call displacement of 32
// bits). Never exported from the Windows libraries, whose only export is
// RBR_CreatePlugin.
#if defined(_WIN32)
#define GRN_EXPORT_TO_TEST_HOSTS
#else
#define GRN_EXPORT_TO_TEST_HOSTS __attribute__((visibility("default")))
#endif
