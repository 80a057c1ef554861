#pragma once
// Facts about the process we live in, and the one native message the plug-ins show.
#include <cstddef>
#include <string>

namespace platform {

// True when [p, p + n) can be read without a fault. The host-build check asks
// this before it reads a host address, so a wrong host gets a refusal, not a crash.
bool is_readable(const void* p, std::size_t n);

unsigned long current_process_id();

// The folder of the running program, ending in the platform's separator.
std::string executable_dir();

// A message box with no owner window, the system's default caption and an OK
// button; returns when the player closed it. On Linux there are no windows:
// a test host that defines grn_testhost_message_box receives the text instead,
// otherwise it goes to stderr.
void message_box(const char* text);

}  // namespace platform
