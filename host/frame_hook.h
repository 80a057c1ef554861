#pragma once
// The plug-in's entry on the host's per-frame path: StartStage redirects the
// host's call at 0x578CDF to grn_frame_hook, which runs the frame routine and
// returns what the original call returned (the value at 0x1660CE8).
#include <cstdint>

extern "C" {
// What the patched call reaches. On i686 a few instructions of assembly that
// keep every general-purpose register but EAX; elsewhere a plain function the
// test hosts call once per stage frame.
std::uint32_t grn_frame_hook();
// The C++ side: overlays, timed messages, the gasket fix and _DO_FRAME.
void grn_frame_routine();
}

namespace grn {

// Writes E8 and the displacement to grn_frame_hook at 0x578CDF, byte by byte
// through the process-memory patch; stops at the first displacement byte that
// fails. The result of the opcode byte is not looked at.
void install_frame_hook(unsigned long pid);

}  // namespace grn
