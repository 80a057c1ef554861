// The reference rally service as a program: prints the port it listens on as
// the first line of standard output, then answers until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "service.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    refservice::Options options;
    std::string error;
    if (!refservice::parse_options(argc, argv, options, error)) {
        std::cerr << "refservice: " << error << "\n" << refservice::kUsage;
        return 2;
    }
    refservice::Service service;
    if (!service.start(options, error)) {
        std::cerr << "refservice: " << error << "\n";
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << service.port() << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    service.stop();
    return 0;
}
