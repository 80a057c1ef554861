#pragma once
// For test hosts: how many threads the process has at this moment, so a test
// can see that a library left none behind. Linked into test programs only
// (grn_platform_testing).
namespace platform::testing {

// -1 when the system does not say.
int thread_count();

}  // namespace platform::testing
