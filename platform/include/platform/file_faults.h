#pragma once
// The test builds' fault switch of the file layer: every file call of the
// plug-ins (open, read, write, rename, delete, copy, make folder, list) passes
// through file_call(), which can make the k-th call fail or end the process
// right there, nothing after it running, as a crash or a power cut would. A
// sweep drives each change to the host's files through every k and checks
// the files afterwards. The deliverables (GRN_FILE_FAULTS undefined) have no
// switch: file_call() is constant false there and the controls do not exist.
#include <string>

namespace platform::fs {

enum class Call { open, read, write, rename, remove, copy, make_folder, list };

const char* call_name(Call call);

#if defined(GRN_FILE_FAULTS)
// False, unless this is the armed call: then true (the call must fail as the
// system's would) or, for a switch set to stop, the process ends here.
bool file_call(Call call);
#else
constexpr bool file_call(Call) { return false; }
#endif

#if defined(GRN_FILE_FAULTS)
namespace faults {

enum class Kind { fail, stop };

// The exit code of a process the switch stopped.
inline constexpr int kStoppedExitCode = 86;

// Counting starts again from zero; the `k`-th call from now (1: the next one)
// fails or stops the process. k = 0: nothing fires, the calls are counted.
void arm(Kind kind, unsigned long k);
void count_only();
// Calls since arm / count_only.
unsigned long calls();
// Whether the armed call came, and what it was ("" before it came).
bool fired();
std::string fired_call();

}  // namespace faults
#endif

}  // namespace platform::fs
