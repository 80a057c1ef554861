#pragma once
// The background download: one GET at a time on a thread of its own (the
// sized-body exchange with progress, http/exchange.h) into one buffer, which
// scripts watch with dl_status and read with dl_line and dl_getall once the
// download is over. The update loader downloads the plug-in through it too.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "http/exchange.h"
#include "owned_thread.h"

namespace grn::transfers {

// A running download's progress: received * 100 / (size + 1) + 1, which is 1
// until the body begins and at most 100.
int download_percent(std::size_t received, std::size_t size);

class BackgroundDownload {
public:
    // dl_line hands out lines of at most this many bytes.
    static constexpr std::size_t kMaxLineBytes = 1024;

    // `options` say the protocol version and the time-outs; their cancel flag
    // is the object's own.
    explicit BackgroundDownload(http::Options options = {});
    ~BackgroundDownload() { stop(); }
    BackgroundDownload(const BackgroundDownload&) = delete;
    BackgroundDownload& operator=(const BackgroundDownload&) = delete;

    // Starts downloading `path`; false while a download runs (nothing
    // changes), or when no thread could be started (the state stays as it
    // was). The data of the previous download goes once the new one starts.
    bool dl_async(std::string path);
    // 0 finished or idle, -1 failed; while a download runs its progress
    // (download_percent).
    int dl_status() const;
    // The next line of the data from the read position: up to the next LF
    // (dropped; a CR before it stays) or 1024 bytes, whichever comes first.
    // Nothing when no data is held, at the end, at an empty line (which is
    // passed over), and while a download runs.
    std::optional<std::string> dl_line();
    // The whole data, zero bytes included; empty when none is held and while
    // a download runs. The read position stays.
    std::string dl_getall() const;
    // The whole data handed over without a copy, and the state after loading
    // (as dl_flush); empty while a download runs (which goes on untouched).
    std::string dl_take();
    // Discards the data and returns to the state after loading. A download
    // that is still running is abandoned: it writes nothing more, and the next
    // dl_async succeeds once its thread has let go of the connection.
    void dl_flush();

    // Abandons a running download and waits for its thread; no download
    // starts afterwards. Also done by the destructor.
    void stop();

private:
    void run();

    mutable std::mutex lock_;  // everything below but the atomics
    std::atomic<int> state_{0};
    std::size_t size_ = 0;      // announced by Content-Length
    std::size_t received_ = 0;  // bytes of the body so far
    std::string data_;
    std::size_t read_pos_ = 0;
    std::string path_;                   // for the thread
    std::atomic<bool> abandoned_{false};  // by dl_flush or stop: the running download ends, writes nothing
    std::atomic<bool> stopping_{false};
    http::Options options_;
    OwnedThread<BackgroundDownload, &BackgroundDownload::run> thread_{*this};
};

// The download scripts (and the update loader) use: one per loaded library,
// made on first use, its thread stopped and joined when the library unloads.
BackgroundDownload& background_download();

}  // namespace grn::transfers
