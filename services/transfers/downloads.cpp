#include "transfers/downloads.h"

#include "body_file.h"
#include "owned_thread.h"

namespace grn::transfers {

bool dl2file(const std::string& path, const std::string& file_path, const http::Options& options) {
    start_sockets_once();
    const http::SizedReply reply = http::fetch_sized({false, path, {}}, options);
    if (!reply.ok) return false;
    if (reply.body.empty()) return true;
    return write_body_file(file_path, reply.body);
}

std::string download2(const std::string& path, const http::Options& options) {
    start_sockets_once();
    return http::fetch_whole({false, path, {}}, options).body.join();
}

}  // namespace grn::transfers
