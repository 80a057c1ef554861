#pragma once
// What the plug-in's start-up asks of the service.
#include <string>

namespace grn {

// Points the server address at the host a redirect file names, if any.
void apply_redirect_files();
// Fetches "plugin/data/gravelrunner.ver" with the sized-body exchange; false on
// any failure (no connection, a refused status line, a short body).
bool fetch_version_file(std::string& body);

}  // namespace grn
