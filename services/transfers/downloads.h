#pragma once
// The two downloads that make the script wait: they run the exchange on the
// calling thread and return when it is over.
#include <string>

#include "http/exchange.h"

namespace grn::transfers {

// The reply body of `path` into the file `file_path` (a Windows path relative
// to the game folder), by the sized-body exchange. False when the exchange
// failed (nothing is written) or the file could not be written; true without
// touching the file when the body is empty (no or a zero Content-Length).
// The body is written as it arrives, into a file beside the target that
// replaces the target once complete (body_file.h): missing folders of the file
// path are created, and an existing file is replaced only by a complete body.
bool dl2file(const std::string& path, const std::string& file_path, const http::Options& options = {});

// The reply body of `path` by the whole-body exchange, zero bytes included:
// empty when the status line was refused or nothing of the body arrived, the
// part read so far when the connection failed in the body.
std::string download2(const std::string& path, const http::Options& options = {});

}  // namespace grn::transfers
