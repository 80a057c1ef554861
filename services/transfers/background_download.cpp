/*
 * Fetches one body at a time on its own thread and keeps it in a buffer for the script's calls.
 * dl_async records the path and sets state 1, run fetches without holding the lock and then
 * publishes body and outcome together, and the reading calls give no data while the state is 1.
 * One flag abandons a download: the exchange gets it as its cancel flag, and run checks it each
 * time it takes the lock.
 */
#include "transfers/background_download.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "http/server_address.h"

namespace grn::transfers {

// Widened to 64 bits because received * 100 overflows a 32-bit size_t from about 43 MB on. The + 1
// in the divisor keeps an unknown size of 0 from dividing by zero: 500 of 1000 gives 49 + 1 = 50,
// 1000 of 1000 gives 99 + 1 = 100.
int download_percent(std::size_t received, std::size_t size) {
    return static_cast<int>(std::uint64_t{received} * 100 / (std::uint64_t{size} + 1) + 1);
}

BackgroundDownload::BackgroundDownload(http::Options options) : options_(options) {
    options_.cancel = &abandoned_;
    // Made before this object, the server address outlives a process-wide one.
    http::server_address();
}

bool BackgroundDownload::dl_async(std::string path) {
    if (state_.load() > 0 || stopping_) return false;
    // An abandoned download's thread may still be on its way out.
    if (abandoned_ && thread_.running()) return false;
    start_sockets_once();
    const int previous = state_.load();
    {
        std::lock_guard guard(lock_);
        path_ = std::move(path);
        size_ = received_ = 0;
        // Cleared only once the old thread has left; earlier, an abandoned run would take itself
        // for the current one and write its reply here.
        abandoned_ = false;
        state_ = 1;
    }
    if (!thread_.start()) {
        // The old data is still held, since only run drops it, so the restored 0 or -1 makes it
        // readable again.
        state_ = previous;
        return false;
    }
    return true;
}

void BackgroundDownload::run() {
    http::Request request;
    std::string previous;  // the last download's data, freed outside the lock
    {
        std::lock_guard guard(lock_);
        if (abandoned_) return;
        previous = std::move(data_);
        data_.clear();
        read_pos_ = 0;
        request.path = path_;
    }
    previous = std::string();
    auto progress = [this](std::size_t received, std::size_t total) {
        std::lock_guard guard(lock_);
        if (abandoned_) return;
        size_ = total;
        received_ = received;
    };
    http::SizedReply reply = http::fetch_sized(request, options_, progress);
    std::lock_guard guard(lock_);
    if (abandoned_) return;
    if (reply.ok) data_ = std::move(reply.body);
    state_ = reply.ok ? 0 : -1;
}

int BackgroundDownload::dl_status() const {
    std::lock_guard guard(lock_);
    const int state = state_.load();
    return state == 1 ? download_percent(received_, size_) : state;
}

std::optional<std::string> BackgroundDownload::dl_line() {
    std::lock_guard guard(lock_);
    if (state_.load() == 1 || read_pos_ >= data_.size()) return std::nullopt;
    // A 1500-byte line comes out as 1024 and then 476 bytes; an LF right after a full 1024 is
    // dropped with that piece.
    const std::size_t limit = std::min(data_.size(), read_pos_ + kMaxLineBytes);
    std::size_t end = read_pos_;
    while (end < limit && data_[end] != '\n') ++end;
    std::string line = data_.substr(read_pos_, end - read_pos_);
    read_pos_ = end;
    if (read_pos_ < data_.size() && data_[read_pos_] == '\n') ++read_pos_;
    if (line.empty()) return std::nullopt;
    return line;
}

std::string BackgroundDownload::dl_getall() const {
    std::lock_guard guard(lock_);
    if (state_.load() == 1) return {};
    return data_;
}

std::string BackgroundDownload::dl_take() {
    std::lock_guard guard(lock_);
    if (state_.load() == 1) return {};
    std::string taken = std::move(data_);
    data_.clear();
    size_ = received_ = read_pos_ = 0;
    state_ = 0;
    return taken;
}

void BackgroundDownload::dl_flush() {
    std::string discarded;  // freed outside the lock
    std::lock_guard guard(lock_);
    if (state_.load() == 1) abandoned_ = true;
    discarded = std::move(data_);
    data_.clear();
    size_ = received_ = read_pos_ = 0;
    state_ = 0;
}

void BackgroundDownload::stop() {
    stopping_ = true;
    abandoned_ = true;
    thread_.stop_and_join();
}

BackgroundDownload& background_download() {
    static BackgroundDownload download;
    return download;
}

}  // namespace grn::transfers
