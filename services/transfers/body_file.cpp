#include "body_file.h"

#include <cstdio>

#include "files/files.h"

namespace grn::transfers {

bool BodyFile::write(std::string_view piece) {
    if (failed_) return false;
    if (!started_) {
        started_ = true;
        if (files::mkpath(path_)) file_ = platform::fs::open_file(partial_, "wb");
    }
    failed_ = !file_ || !platform::fs::write_bytes(file_.get(), piece.data(), piece.size());
    return !failed_;
}

bool BodyFile::commit() {
    if (!file_ || failed_) return false;
    // On the disk before the rename: a rename that lands before the bytes
    // would leave an empty or partial file in the target's place after a
    // power cut.
    const bool flushed = platform::fs::flush_to_disk(file_.get());
    const bool closed = std::fclose(file_.release()) == 0;
    if (!flushed || !closed || !platform::fs::replace_file(partial_, path_)) {
        failed_ = true;
        discard();
        return false;
    }
    started_ = false;  // nothing of ours is left to discard
    return true;
}

void BodyFile::discard() {
    if (!started_) return;
    // Closed first, as Windows normally refuses to delete an open file.
    file_.reset();
    platform::fs::delete_file(partial_);
    started_ = false;
}

}  // namespace grn::transfers
