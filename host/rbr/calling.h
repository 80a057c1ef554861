#pragma once
// The host is a 32-bit MSVC program: its member calls pass `this` in ECX
// (__thiscall). Elsewhere (x86_64 test builds, Linux) the platform's one
// member-call convention already matches what the test hosts use.
#if defined(_WIN32) && defined(__i386__)
#define RBR_THISCALL __thiscall
#else
#define RBR_THISCALL
#endif

// Marks functions that call through the host's interfaces. In test hosts those
// objects are hand-laid function tables without our C++ type information, which
// UBSan's vptr check would take for a fault.
#if defined(__clang__) || defined(__GNUC__)
#define RBR_CALLS_HOST __attribute__((no_sanitize("vptr")))
#else
#define RBR_CALLS_HOST
#endif
