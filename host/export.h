#pragma once
// Marks the few symbols a plug-in library exports.
#if defined(_WIN32)
#define GRN_EXPORT __declspec(dllexport)
#else
#define GRN_EXPORT __attribute__((visibility("default")))
#endif
