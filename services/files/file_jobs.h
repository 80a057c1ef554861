#pragma once
// The file jobs: hashing, copying, packing, unpacking and replacing files on
// one background thread, so that the game's thread never carries a large
// file. A job is plain data in (paths, options, captured by its work) and a
// plain result out; it never sees the script state. Jobs run one at a time,
// in the order they were handed in, so two jobs never touch the game's files
// at once.
//
// The thread is started by the first job and leaves once nothing has been
// queued for a while (kIdleMs): on Windows a running library thread keeps its
// library loaded (platform/library_thread.h), and an idle plug-in should not.
//
// Cancelling: a job's work gets a flag it looks at between files and between
// blocks of a file; a cancelled job ends as the same work would at a failure
// there (temporary names removed, nothing half replaced), and a file it was
// making for its caller (`cleanup`) is deleted. `stop` (also the destructor)
// cancels everything and joins the thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/library_thread.h"

namespace grn::files {

// What a job gives back; which fields mean something depends on its kind.
struct JobResult {
    int number = 0;    // a count or code (unzip's), or 1/0 for a flag
    std::string text;  // a digest, a path at fault or a refusal
    // Set by a step of a chain whose failure ends the chain (a copy that
    // failed, a digest other than the expected one).
    bool failed = false;
    // A chain's steps, one result each, up to the one that ended it.
    std::vector<JobResult> steps;
};

class FileJob {
public:
    using Work = std::function<JobResult(const std::atomic<bool>& cancel)>;
    enum State : int { kQueued, kRunning, kDone, kCancelled };

    FileJob(Work work, std::vector<std::string> cleanup) : work_(std::move(work)), cleanup_(std::move(cleanup)) {}

    // kQueued, kRunning, then kDone (the result is there) or kCancelled.
    State state() const { return static_cast<State>(state_.load()); }
    // The result once state() is kDone; before that, an empty one.
    const JobResult& result() const { return result_; }

private:
    friend class FileJobs;
    Work work_;
    std::vector<std::string> cleanup_;
    std::atomic<bool> cancel_{false};
    std::atomic<int> state_{kQueued};
    JobResult result_;  // written by the thread before state_ becomes kDone
};

class FileJobs {
public:
    static constexpr int kIdleMs = 2000;

    FileJobs() = default;
    ~FileJobs() { stop(); }
    FileJobs(const FileJobs&) = delete;
    FileJobs& operator=(const FileJobs&) = delete;

    // Queues `work`, starting the thread when none runs; nullptr when no
    // thread could be started or the jobs are stopped (the caller then does
    // the work itself). `cleanup`: a file the work makes that its caller
    // takes over from the result; deleted when the job is cancelled.
    std::shared_ptr<FileJob> submit(FileJob::Work work, std::string cleanup = {});
    // The same with several such files (a chain of steps, two of which pack).
    std::shared_ptr<FileJob> submit(FileJob::Work work, std::vector<std::string> cleanup);

    // Cancels a job: one still queued never runs; one running is asked to
    // stop and waited for, which takes at most one block of a file (looked
    // at every millisecond). A job that is over is left as it is.
    void cancel(const std::shared_ptr<FileJob>& job);

    // True while no job is queued or running.
    bool idle() const;

    // Cancels every job and waits until the thread has left. Later submits
    // are refused. Also done by the destructor.
    void stop();

    // How many jobs have run to their end (for the tests: "one at a time").
    std::uint64_t finished() const { return finished_.load(); }
    // The most jobs that were running at once (for the tests).
    int most_at_once() const { return most_at_once_.load(); }

private:
    static void body(platform::LibraryThread& self);
    void work();

    // At the process's end Windows ends the thread wherever it is. So the
    // thread is woken through an event, whose setting takes no lock (a
    // condition variable's broadcast can wait for a waiter that no longer
    // exists), and stop() gives up after a while on a lock the ended thread
    // held instead of waiting for ever (nothing runs any more then).
    mutable std::mutex lock_;
    platform::ManualResetEvent queued_;  // set when a job was queued, or at stop
    std::deque<std::shared_ptr<FileJob>> queue_;
    std::shared_ptr<FileJob> running_;
    bool active_ = false;  // the thread is in its loop or about to be
    bool stopping_ = false;
    std::atomic<std::uint64_t> finished_{0};
    std::atomic<int> at_once_{0};
    std::atomic<int> most_at_once_{0};

    struct Thread : platform::LibraryThread {
        explicit Thread(FileJobs& o) : owner(o) {}
        FileJobs& owner;
    };
    Thread thread_{*this};
};

// The plug-in's file jobs, one per loaded library, made on first use;
// unloading the library stops and joins their thread.
FileJobs& file_jobs();

}  // namespace grn::files
