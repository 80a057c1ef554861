// Programs that misbehave on purpose, so the emulated machine's runner is seen
// to report a hang and a crash as failures (testing/pe32vm/fault_check.sh).
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "hang") == 0) {
        std::puts("probe: hanging");
        std::fflush(stdout);
        for (;;) Sleep(1000);
    }
    if (std::strcmp(what, "crash") == 0) {
        std::puts("probe: crashing");
        std::fflush(stdout);
        volatile int* nowhere = nullptr;
        return *nowhere;
    }
    std::puts("probe: fine");
    return 0;
}
