#include "service_link.h"

// Until the HTTP exchange is linked in, the plug-in always starts offline.
namespace grn {
void apply_redirect_files() {}
bool fetch_version_file(std::string&) { return false; }
}  // namespace grn
