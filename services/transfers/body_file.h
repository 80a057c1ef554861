#pragma once
// Where dl2file puts a body: a file named by a Windows path.
#include <string>
#include <string_view>

namespace grn::transfers {

// Creates the missing folders of `file_path` and writes `body` as the file's
// whole content. The body goes to a file beside it first and replaces the
// old file only once complete, so a failed write (a full disk) leaves the old
// file as it was and no partial file behind. False on any failure.
bool write_body_file(const std::string& file_path, std::string_view body);

}  // namespace grn::transfers
