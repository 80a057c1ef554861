#include "files/file_jobs.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "platform/fs.h"

namespace grn::files {

std::shared_ptr<FileJob> FileJobs::submit(FileJob::Work work, std::string cleanup) {
    std::vector<std::string> files;
    try {
        if (!cleanup.empty()) files.push_back(std::move(cleanup));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return submit(std::move(work), std::move(files));
}

std::shared_ptr<FileJob> FileJobs::submit(FileJob::Work work, std::vector<std::string> cleanup) {
    std::shared_ptr<FileJob> job;
    try {
        job = std::make_shared<FileJob>(std::move(work), std::move(cleanup));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return nullptr;
        queue_.push_back(job);
        if (!active_) active_ = start = true;
    }
    queued_.set();
    if (!start) return job;
    // A thread that has just left its loop may be a few instructions short of
    // leaving its body; it gets that moment, bounded.
    for (int ms = 0; ms < 1000 && thread_.running(); ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread_.start(&FileJobs::body)) return job;
    std::lock_guard<std::mutex> hold(lock_);
    active_ = false;
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (*it == job) {
            queue_.erase(it);
            break;
        }
    // Jobs queued by others meanwhile found the thread "active": they are
    // cancelled rather than left waiting for a thread that never comes.
    for (auto& other : queue_) other->state_.store(FileJob::kCancelled);
    queue_.clear();
    return nullptr;
}

void FileJobs::cancel(const std::shared_ptr<FileJob>& job) {
    if (!job) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        job->cancel_.store(true);
        if (job->state() == FileJob::kQueued) {
            for (auto it = queue_.begin(); it != queue_.end(); ++it)
                if (*it == job) {
                    queue_.erase(it);
                    break;
                }
            job->state_.store(FileJob::kCancelled);
            return;
        }
    }
    while (job->state() == FileJob::kRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool FileJobs::idle() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.empty() && !running_;
}

void FileJobs::stop() {
    {
        // try_lock, not a timed lock: the sanitizers follow it.
        std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
        for (int ms = 0; ms < 1000 && !hold.try_lock(); ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!hold.owns_lock()) return;  // its holder was ended with the process
        stopping_ = true;
        for (auto& job : queue_) {
            job->cancel_.store(true);
            job->state_.store(FileJob::kCancelled);
        }
        queue_.clear();
        if (running_) running_->cancel_.store(true);
    }
    queued_.set();
    thread_.stop_and_join();
}

void FileJobs::body(platform::LibraryThread& self) { static_cast<Thread&>(self).owner.work(); }

void FileJobs::work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            // Reset under the lock: a job queued after this sets it again.
            queued_.reset();
            hold.unlock();
            queued_.wait(kIdleMs);
            hold.lock();
        }
        if (queue_.empty() || stopping_) {
            active_ = false;
            return;
        }
        std::shared_ptr<FileJob> job = std::move(queue_.front());
        queue_.pop_front();
        running_ = job;
        job->state_.store(FileJob::kRunning);
        hold.unlock();

        const int now = ++at_once_;
        for (int most = most_at_once_.load();
             now > most && !most_at_once_.compare_exchange_weak(most, now);) {
        }
        JobResult result;
        try {
            result = job->work_(job->cancel_);
        } catch (const std::bad_alloc&) {
            // A 32-bit game's address space can run short: the job failed.
            result = JobResult();
            result.number = -1;
        }
        --at_once_;
        const bool cancelled = job->cancel_.load();
        if (cancelled)
            for (const std::string& made : job->cleanup_) platform::fs::delete_file(made);

        hold.lock();
        if (!cancelled) job->result_ = std::move(result);
        job->work_ = nullptr;  // what it captured goes with the work
        job->state_.store(cancelled ? FileJob::kCancelled : FileJob::kDone);
        running_.reset();
        ++finished_;
    }
}

FileJobs& file_jobs() {
    static FileJobs jobs;
    return jobs;
}

}  // namespace grn::files
