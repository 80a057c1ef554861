#pragma once
// The service's answers, one function per request kind. A new request kind is
// one function here and one line in register_handlers().
#include "router.h"

namespace refservice {

void register_handlers(Router& router);

// plugin/data/gravelrunner.ver: the version text, exactly, without a line end.
Response version_file(const Request& request, Context& context);

}  // namespace refservice
