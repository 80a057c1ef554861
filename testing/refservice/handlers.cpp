#include "handlers.h"

#include "options.h"

namespace refservice {

void register_handlers(Router& router) { router.add("GET", "plugin/data/gravelrunner.ver", version_file); }

Response version_file(const Request&, Context& context) { return ok(context.options.version); }

}  // namespace refservice
