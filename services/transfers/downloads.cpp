/*
 * dl2file hands each piece of the body straight to a BodyFile, while download2 collects the body
 * in memory and joins it into one string.
 */
#include "transfers/downloads.h"

#include "body_file.h"
#include "owned_thread.h"

namespace grn::transfers {

bool dl2file(const std::string& path, const std::string& file_path, const http::Options& options) {
    start_sockets_once();
    BodyFile file(file_path);
    const bool ok = http::fetch_sized_into({false, path, {}}, [&](std::string_view piece) { return file.write(piece); },
                                           options);
    // A partial file left by the failed exchange is removed by BodyFile's destructor on return.
    if (!ok) return false;
    // An empty body touches no file.
    return !file.started() || file.commit();
}

std::string download2(const std::string& path, const http::Options& options) {
    start_sockets_once();
    return http::fetch_whole({false, path, {}}, options).body.join();
}

}  // namespace grn::transfers
