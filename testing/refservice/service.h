#pragma once
// The reference rally service: HTTP/1.0 on 127.0.0.1, one connection per
// request, closed after the reply, requests answered one after the other on
// the service's own thread. Tests run it in-process:
//
//     refservice::Service service;
//     std::string error;
//     ASSERT_TRUE(service.start({.db = ":memory:"}, error)) << error;
//     grn::http::set_server("127.0.0.1", service.port());
//
// The program (main.cpp) wraps the same class for the simulator and e2e runs.
#include <atomic>
#include <string>
#include <thread>

#include "config_file.h"
#include "database.h"
#include "options.h"
#include "platform/net.h"
#include "router.h"

namespace refservice {

class Service {
public:
    Service() = default;
    ~Service() { stop(); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Reads the settings, opens the database, listens and starts answering.
    // False with a message in `error` when any of it fails.
    bool start(const Options& options, std::string& error);
    int port() const { return listener_.port(); }
    // Finishes the request in hand, stops listening and joins the thread.
    void stop();

private:
    void run();
    void answer(platform::net::Socket& client);

    Options options_;
    ConfigFile config_;
    Database db_;
    Router router_;
    platform::net::Listener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace refservice
