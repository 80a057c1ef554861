#pragma once
// How the game calls a member function, stated by the test host itself and not
// taken from the plug-in's interface headers: a mistake there must fail a test
// here instead of being compiled into both sides.
//
// The game is a 32-bit MSVC program: `this` in ECX, the other arguments on the
// stack, each widened to 4 bytes, and the callee pops them (thiscall). Every
// other test flavour has one member-call convention, which matches a free
// function taking `this` first.
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define TESTHOST_MEMBER __attribute__((thiscall))
#define TESTHOST_THISCALL_PROBE 1
#else
#define TESTHOST_MEMBER
#define TESTHOST_THISCALL_PROBE 0
#endif

namespace testhost {

#if TESTHOST_THISCALL_PROBE
// Calls `fn` as the game does (ECX = self, `count` 4-byte words from `words` on
// the stack) and returns how many bytes of arguments the callee popped; the
// stack is put right afterwards whatever it popped. `*result` gets EAX.
extern "C" std::uint32_t testhost_thiscall_probe(const void* fn, void* self, const std::uint32_t* words,
                                                 std::uint32_t count, std::uint32_t* result);
#endif

}  // namespace testhost
