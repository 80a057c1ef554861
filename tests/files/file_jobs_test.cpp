// The file-job thread: results, order, cancelling, stopping with a job in
// flight, and the script's job handles (a worker's view: nil while the job
// works, the result once it is over, a state closed mid-job cancels it).
#include "files/file_jobs.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "files/files_lua.h"
#include "files/zip_writer.h"
#include "lua_fixture.h"
#include "scratch.h"

using grn::files::FileJob;
using grn::files::FileJobs;
using grn::files::JobResult;

namespace {

class FileJobsTest : public testfiles::ScratchFolder {};

// Waits for the thread, however long it takes: no test here is about speed.
void wait_over(const std::shared_ptr<FileJob>& job) {
    while (job->state() == FileJob::kQueued || job->state() == FileJob::kRunning) std::this_thread::yield();
}

void wait_for(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::yield();
}

JobResult numbered(int n, std::string text = {}) {
    JobResult r;
    r.number = n;
    r.text = std::move(text);
    return r;
}

// A job that holds until released or cancelled, for the tests that need a
// job in flight at a known moment.
struct Held {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> saw_cancel{false};

    FileJob::Work work(std::string made = {}) {
        return [this, made](const std::atomic<bool>& cancel) {
            if (!made.empty()) testfiles::write_file(made, "half");
            started.store(true);
            while (!release.load() && !cancel.load()) std::this_thread::yield();
            saw_cancel.store(cancel.load());
            return numbered(5, "held");
        };
    }
};

TEST_F(FileJobsTest, AJobsResultComesBackOnceItIsDone) {
    FileJobs jobs;
    auto job = jobs.submit([](const std::atomic<bool>&) { return numbered(7, "seven"); });
    ASSERT_TRUE(job);
    wait_over(job);
    EXPECT_EQ(job->state(), FileJob::kDone);
    EXPECT_EQ(job->result().number, 7);
    EXPECT_EQ(job->result().text, "seven");
}

TEST_F(FileJobsTest, JobsRunOneAtATimeInTheOrderHandedIn) {
    FileJobs jobs;
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::shared_ptr<FileJob>> handed;
    for (int i = 0; i < 8; ++i)
        handed.push_back(jobs.submit([&, i](const std::atomic<bool>&) {
            std::this_thread::yield();
            std::lock_guard<std::mutex> hold(lock);
            order.push_back(i);
            return numbered(i);
        }));
    for (auto& job : handed) wait_over(job);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(jobs.most_at_once(), 1);
    EXPECT_TRUE(jobs.idle());
}

TEST_F(FileJobsTest, CancellingARunningJobStopsItAndRemovesWhatItMade) {
    FileJobs jobs;
    Held held;
    auto job = jobs.submit(held.work("made.grntmp"), "made.grntmp");
    ASSERT_TRUE(job);
    wait_for(held.started);
    EXPECT_TRUE(testfiles::exists("made.grntmp"));
    jobs.cancel(job);  // returns once the job has stopped
    EXPECT_EQ(job->state(), FileJob::kCancelled);
    EXPECT_TRUE(held.saw_cancel.load());
    EXPECT_FALSE(testfiles::exists("made.grntmp"));
    EXPECT_TRUE(jobs.idle());
}

TEST_F(FileJobsTest, ACancelledQueuedJobNeverRuns) {
    FileJobs jobs;
    Held first;
    std::atomic<bool> second_ran{false};
    auto running = jobs.submit(first.work());
    auto queued = jobs.submit([&](const std::atomic<bool>&) {
        second_ran.store(true);
        return numbered(1);
    });
    wait_for(first.started);
    jobs.cancel(queued);
    EXPECT_EQ(queued->state(), FileJob::kCancelled);
    first.release.store(true);
    wait_over(running);
    EXPECT_EQ(running->state(), FileJob::kDone);
    EXPECT_EQ(running->result().number, 5);
    EXPECT_FALSE(second_ran.load());
}

// What unloading does: the jobs' destructor with a job packing a folder.
// The job stops before its next file or block, its temporary archive is
// removed, the thread is joined, and nothing more is taken.
TEST_F(FileJobsTest, StoppingWithAJobInFlightCancelsItAndJoinsTheThread) {
    for (int i = 0; i < 200; ++i)
        testfiles::write_file("g\\big\\f" + std::to_string(i) + ".dat", std::string(64 * 1024, 'x'));
    std::atomic<bool> started{false};
    std::shared_ptr<FileJob> job;
    {
        FileJobs jobs;
        job = jobs.submit(
            [&](const std::atomic<bool>& cancel) {
                started.store(true);
                while (!cancel.load()) {
                    // Packs again and again until told to stop: always in flight.
                    grn::files::zip_dir("g", "big", "big.zip.grntmp", &cancel);
                }
                return numbered(1);
            },
            "big.zip.grntmp");
        wait_for(started);
    }
    EXPECT_EQ(job->state(), FileJob::kCancelled);
    EXPECT_FALSE(testfiles::exists("big.zip.grntmp"));
}

TEST_F(FileJobsTest, StoppedJobsTakeNoMoreWork) {
    FileJobs jobs;
    jobs.stop();
    EXPECT_FALSE(jobs.submit([](const std::atomic<bool>&) { return numbered(1); }));
}

// --- The script's handles ---------------------------------------------------

Held* g_held = nullptr;

int push_number_and_text(lua_State* L, const JobResult& r) {
    lua_pushnumber(L, r.number);
    lua_pushstring(L, r.text.c_str());
    return 2;
}

// A chain's step { "held" } that holds as held_job does.
bool read_held_step(lua_State*, int, grn::files::ChainStep* step) {
    step->made = "held.grntmp";
    step->work = g_held->work(step->made);
    step->push = push_number_and_text;
    return true;
}

int l_held_job(lua_State* L) {
    return grn::files::push_job(L, g_held->work("held.grntmp"), push_number_and_text, "held.grntmp");
}

class FileJobHandles : public FileJobsTest {
protected:
    void SetUp() override {
        FileJobsTest::SetUp();
        g_held = &held;
        lua.reset(new testfiles::Lua);
        lua_register(lua->get(), "held_job", l_held_job);
        grn::files::add_chain_step("held", read_held_step);
        grn::files::register_files(lua->get(), l_nothing, l_nothing);
    }
    void TearDown() override {
        held.release.store(true);
        lua.reset();
        g_held = nullptr;
        FileJobsTest::TearDown();
    }
    static int l_nothing(lua_State*) { return 0; }

    Held held;
    std::unique_ptr<testfiles::Lua> lua;
};

// A worker's frames go on while its job works; the result arrives with the
// first frame after the job is over, and a finished job's file is the
// caller's.
TEST_F(FileJobHandles, AWorkerFramesGoOnWhileTheJobWorksThenItGetsTheResult) {
    ASSERT_EQ(lua->run(R"(
        frames = 0
        co = coroutine.create(function()
          local job = held_job()
          local n, text = job:done()
          while n == nil do
            coroutine.yield()
            frames = frames + 1
            n, text = job:done()
          end
          result = n .. " " .. text
        end)
        coroutine.resume(co)
    )"),
              "");
    wait_for(held.started);
    for (int frame = 0; frame < 50; ++frame) ASSERT_EQ(lua->run("coroutine.resume(co)"), "");
    EXPECT_EQ(lua->eval("frames"), "50") << "every frame returned while the job held";
    EXPECT_EQ(lua->eval("result"), "nil");
    held.release.store(true);
    while (lua->eval("coroutine.status(co)") != "dead") ASSERT_EQ(lua->run("coroutine.resume(co)"), "");
    EXPECT_EQ(lua->eval("result"), "5 held");
    EXPECT_EQ(lua->run("collectgarbage('collect')"), "");
    EXPECT_TRUE(testfiles::exists("held.grntmp")) << "a reported job's file stays";
}

// The plug-in's destruction closes its script state: a job still at work is
// cancelled and waited for, and what it was making for the script is gone.
TEST_F(FileJobHandles, ClosingTheScriptStateMidJobCancelsTheJob) {
    ASSERT_EQ(lua->run("job = held_job()"), "");
    wait_for(held.started);
    EXPECT_EQ(lua->eval("job:done()"), "nil");
    lua.reset();
    EXPECT_TRUE(held.saw_cancel.load());
    EXPECT_FALSE(testfiles::exists("held.grntmp"));
    EXPECT_TRUE(grn::files::file_jobs().idle());
}

// A chain is one job: its steps run one after the other without the script
// between them, and cancelling it mid-way (closing the state) runs none of
// the steps after, and removes every archive its steps made.
TEST_F(FileJobHandles, ClosingTheStateMidChainStopsItAndRemovesWhatItsStepsMade) {
    testfiles::write_file("g\\src\\a.txt", "A");
    ASSERT_EQ(lua->run(R"(
        job = file_chain_job({
          { "zip_dir", "g", "src", "a.zip" },
          { "held" },
          { "copy_dir", "g\\src", "dst" },
        })
    )"),
              "");
    wait_for(held.started);
    EXPECT_TRUE(testfiles::exists("a.zip")) << "the step before ran";
    EXPECT_EQ(lua->eval("job:done()"), "nil");
    lua.reset();
    EXPECT_TRUE(held.saw_cancel.load());
    EXPECT_FALSE(testfiles::exists("a.zip"));
    EXPECT_FALSE(testfiles::exists("held.grntmp"));
    EXPECT_FALSE(testfiles::exists("dst"));
}

// Each step's results, as the functions return them, in a table each.
TEST_F(FileJobHandles, AChainGivesEachStepsResultsUpToTheOneThatFailed) {
    testfiles::write_file("g\\src\\a.txt", "A");
    ASSERT_EQ(lua->run(R"(
        local job = file_chain_job({
          { "copy_dir", "g\\src", "dst" },
          { "CopyFile", "missing", "c.txt", 0 },
          { "copy_dir", "g\\src", "dst2" },
        })
        local r = job:done()
        while r == nil do r = job:done() end
        seen = #r .. " " .. tostring(r[1][1]) .. " " .. tostring(r[2][1])
    )"),
              "");
    EXPECT_EQ(lua->eval("seen"), "2 true 0");
    EXPECT_FALSE(testfiles::exists("dst2"));
    EXPECT_EQ(testfiles::read_file("dst\\a.txt"), "A");
}

// A copy of a large file is stopped between its blocks: closing the script
// state mid-copy (what unloading does) ends the job long before the file is
// copied, and neither the copy nor a partial one is left behind.
TEST_F(FileJobHandles, ACancelledCopyOfALargeFileEndsEarlyAndLeavesNoPartialFile) {
    testfiles::write_file("big.dat", std::string(256u << 20, 'x'));
    testfiles::write_file("out\\keep.txt", "k");
    ASSERT_EQ(lua->run("job = CopyFile_job('big.dat', 'out\\\\copy.dat')"), "");
    // The copy is at work once its file (under whatever name) is there.
    while (testfiles::tree("out").size() < 2) std::this_thread::yield();
    lua.reset();
    EXPECT_EQ(testfiles::tree("out"), (std::vector<std::string>{"keep.txt"}));
    EXPECT_TRUE(grn::files::file_jobs().idle());
}

// The job forms of the file functions give what the functions give,
// failures included.
TEST_F(FileJobHandles, TheJobFormsReturnWhatTheFunctionsReturn) {
    testfiles::write_file("g\\src\\a.txt", "A");
    testfiles::write_file("g\\src\\sub\\b.txt", "B");
    ASSERT_EQ(lua->run(R"(
        function over(job)
          local r = { job:done() }
          while r[1] == nil do r = { job:done() } end
          return table.concat((function(t) for i, v in ipairs(t) do t[i] = tostring(v) end return t end)(r), ",")
        end
    )"),
              "");
    struct Case {
        const char* job;
        const char* direct;
    };
    const Case cases[] = {
        {"copy_dir_job('g\\\\src', 'dst1')", "copy_dir('g\\\\src', 'dst2')"},
        {"copy_dir_job('missing', 'dst3')", "copy_dir('missing', 'dst3')"},
        {"zip_dir_job('g', 'src', 'a.zip')", "zip_dir('g', 'src', 'b.zip')"},
        {"zip_dir_job('g', 'missing', 'c.zip')", "zip_dir('g', 'missing', 'c.zip')"},
        {"unzip_job('missing.zip', true)", "unzip('missing.zip', true)"},
        {"unzip_job('a.zip', true, 'other')", "unzip('b.zip', true, 'other')"},
        {"CopyFile_job('g\\\\src\\\\a.txt', 'c1.txt', 1)", "CopyFile('g\\\\src\\\\a.txt', 'c2.txt', 1)"},
        {"CopyFile_job('g\\\\src\\\\a.txt', 'c1.txt', 1)", "CopyFile('g\\\\src\\\\a.txt', 'c2.txt', 1)"},
        {"CopyFile_job('missing', 'c3.txt')", "CopyFile('missing', 'c3.txt')"},
        {"deltree_job('dst1')", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        const std::string from_job = lua->eval(std::string("over(") + c.job + ")");
        const std::string direct =
            lua->eval(std::string("(function(...) local t = { ... } for i, v in ipairs(t) do "
                                  "t[i] = tostring(v) end return table.concat(t, ',') end)(") +
                      c.direct + ")");
        EXPECT_EQ(from_job, direct);
    }
    EXPECT_FALSE(testfiles::exists("dst1"));
    EXPECT_EQ(testfiles::read_file("dst2\\sub\\b.txt"), "B");
}

}  // namespace
