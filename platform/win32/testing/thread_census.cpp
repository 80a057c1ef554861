/*
 * Counts this process's threads by filtering a snapshot of the whole system's threads by owner, or
 * gives -1 when no snapshot can be taken.
 */
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include "platform/thread_census.h"

namespace platform::testing {

int thread_count() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    int n = 0;
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++n;
    CloseHandle(snapshot);
    return n;
}

}  // namespace platform::testing
