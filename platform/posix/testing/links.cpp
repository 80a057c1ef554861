#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.h"
#include "platform/testing.h"

namespace platform::testing {

bool make_link(const std::string& link, const std::string& target, bool, std::string* why) {
    // An absolute target, as a junction always holds one.
    const std::string to = std::filesystem::absolute(platform::fs::native_path(target)).string();
    if (symlink(to.c_str(), platform::fs::native_path(link).c_str()) == 0) return true;
    if (why) *why = std::strerror(errno);
    return false;
}

}  // namespace platform::testing

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace platform::testing {

int run_this_program(const std::string& arguments, const std::string& variable, const std::string& value,
                     unsigned timeout_ms) {
    std::vector<std::string> words;
    for (std::size_t pos = 0; pos < arguments.size();) {
        const std::size_t end = arguments.find(' ', pos);
        const std::string w = arguments.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!w.empty()) words.push_back(w);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        setenv(variable.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::testing
