#pragma once
// Where dl2file puts a body: a file named by a Windows path, written as the
// body arrives. The body goes to a file beside the target first and replaces
// the target only once complete, so a download or a write that fails (a full
// disk) leaves the old file as it was and no partial file behind.
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace grn::transfers {

class BodyFile {
public:
    explicit BodyFile(std::string path) : path_(std::move(path)), partial_(path_ + ".download") {}
    ~BodyFile() { discard(); }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    // Appends a piece of the body; the first one creates the missing folders
    // of the path and the partial file. False on any failure.
    bool write(std::string_view piece);
    // Whether any piece was written.
    bool started() const { return started_; }
    // Puts the complete body in place of the target; false on failure (the
    // target then stays as it was).
    bool commit();
    // Removes the partial file, if any.
    void discard();

private:
    std::string path_;
    std::string partial_;
    platform::fs::File file_;
    bool started_ = false;
    bool failed_ = false;
};

}  // namespace grn::transfers
