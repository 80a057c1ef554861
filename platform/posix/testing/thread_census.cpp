#include <dirent.h>

#include "platform/thread_census.h"

namespace platform::testing {

int thread_count() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int n = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++n;
    closedir(tasks);
    return n;
}

}  // namespace platform::testing
