// Unloading a library while its transfers are in flight (the server holds
// every reply): no crash, and no thread of the library left running its code.
// Linux joins the threads at unload. Windows cannot join under the loader
// lock: each thread holds the library until it has left, so the library stays
// loaded until the last transfer thread ends (the request worker never does).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/thread_census.h"
#include "transfer_testing.h"

using namespace transfertest;
namespace fs = std::filesystem;

namespace {

std::atomic<int> g_unloads{0};
void count_unload() { ++g_unloads; }

using Begin = void (*)(const char*, int, void (*)());
using SendGet = int (*)(const char*);
using DlAsync = int (*)(const char*);
using SendPost = int (*)(const char*, const char*);

std::string probe_path() {
#if defined(_WIN32)
    return platform::executable_dir() + GRN_PROBE_FILE;
#else
    return GRN_PROBE_FILE;
#endif
}

// A fresh copy of the probe: a new library to the loader, with state of its own.
// Named after this process too: another run of the test at the same time (a
// second test run beside, the same temporary folder) would otherwise write
// over a copy this one has loaded (Linux), or be refused it (Windows).
class Probe {
public:
    Probe() {
        static int counter = 0;
        const fs::path src(probe_path());
        copy_ = fs::temp_directory_path() / (src.stem().string() + "-" + std::to_string(platform::current_process_id()) +
                                             "-" + std::to_string(counter++) + src.extension().string());
        fs::copy_file(src, copy_, fs::copy_options::overwrite_existing);
        loaded_ = module.open(copy_.string());
    }
    ~Probe() {
        module.close();
        std::error_code ec;
        fs::remove(copy_, ec);  // Windows: refused while the library is still loaded
    }
    bool loaded() const { return loaded_; }
    template <typename F>
    F get(const char* name) {
        return reinterpret_cast<F>(module.symbol(name));
    }

    platform::Module module;

private:
    fs::path copy_;
    bool loaded_ = false;
};

class UnloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server->ok());
        for (int i = 0; i < 3; ++i) server->push(scripted::Reply().hold());
        g_unloads = 0;
        baseline = platform::testing::thread_count();
        ASSERT_GT(baseline, 0);
    }

    // Loads the probe and starts the transfers `start` asks for; true once
    // each of their threads is running.
    void start(Probe& probe, bool request, bool download, bool post) {
        ASSERT_TRUE(probe.loaded()) << probe.module.last_error();
        probe.get<Begin>("probe_begin")("127.0.0.1", server->port(), &count_unload);
        int threads = 0;
        if (request) {
            EXPECT_EQ(probe.get<SendGet>("probe_send_get")("held"), 1);
            ++threads;
        }
        if (download) {
            EXPECT_EQ(probe.get<DlAsync>("probe_dl_async")("held"), 1);
            ++threads;
        }
        if (post) {
            EXPECT_EQ(probe.get<SendPost>("probe_send_post")("held", "body"), 1);
            ++threads;
        }
        ASSERT_TRUE(eventually([&] { return platform::testing::thread_count() == baseline + threads; }))
            << platform::testing::thread_count() << " threads, expected " << baseline + threads;
    }

    // A server in place of the one that held the replies, which ends them:
    // the transfers waiting for them fail.
    void let_go() { server = std::make_unique<scripted::Server>(); }

    std::unique_ptr<scripted::Server> server = std::make_unique<scripted::Server>();
    int baseline = 0;
};

#if !defined(_WIN32)

TEST_F(UnloadTest, UnloadingStopsAndJoinsEveryTransferThread) {
    Probe probe;
    start(probe, true, true, true);
    probe.module.close();
    EXPECT_EQ(g_unloads, 1);
    EXPECT_EQ(platform::testing::thread_count(), baseline);
}

TEST_F(UnloadTest, AnIdleWorkerIsJoinedAtUnloadToo) {
    let_go();
    server->push(scripted::Reply(ok_reply("done")));
    Probe probe;
    start(probe, true, false, false);
    ASSERT_EQ(server->requests(1).size(), 1u);
    probe.module.close();
    EXPECT_EQ(g_unloads, 1);
    EXPECT_EQ(platform::testing::thread_count(), baseline);
}

#else

TEST_F(UnloadTest, TheLibraryStaysUntilItsLastTransferThreadHasLeft) {
    {
        Probe probe;
        start(probe, false, true, true);
        probe.module.close();
        EXPECT_EQ(g_unloads, 0);  // both threads hold it
        EXPECT_EQ(platform::testing::thread_count(), baseline + 2);
    }
    let_go();
    EXPECT_TRUE(eventually([] { return g_unloads == 1; }));
    EXPECT_TRUE(eventually([&] { return platform::testing::thread_count() == baseline; }));
}

TEST_F(UnloadTest, TheRequestWorkerKeepsItsLibraryToTheProcesssEnd) {
    {
        Probe probe;
        start(probe, true, false, false);
        probe.module.close();
    }
    let_go();
    EXPECT_FALSE(eventually([] { return g_unloads != 0; }, 500));
    EXPECT_EQ(platform::testing::thread_count(), baseline + 1);
}

#endif

}  // namespace
