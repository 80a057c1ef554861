#pragma once
// The host is a 32-bit MSVC program: its member calls pass `this` in ECX
// (__thiscall). Elsewhere (x86_64 test builds, Linux) the platform's one
// member-call convention already matches what the test hosts use.
#if defined(_WIN32) && defined(__i386__)
#define RBR_THISCALL __thiscall
#else
#define RBR_THISCALL
#endif
