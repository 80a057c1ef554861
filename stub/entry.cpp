// The update loader's entry points.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "export.h"
#include "loader.h"
#include "platform/library_entry.h"

extern "C" void grn_library_loaded() { grn::stub::library_loaded(); }

extern "C" void grn_library_unloading() { grn::stub::library_unloading(); }

// create_plugin catches everything: no exception crosses into the game.
extern "C" GRN_EXPORT IRBRPlugin* RBR_CreatePlugin(IRBRGame* game) { return grn::stub::create_plugin(game); }

// std::terminate's default handler, as libstdc++'s own does it but naming the
// exception's type as it is mangled: libstdc++'s handler demangles it, and
// the name demangler that brings along is 46 KB, a sixth of the loader. This
// definition takes the place of libstdc++'s (which is linked only when the
// name is otherwise undefined); the main plug-in keeps libstdc++'s.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    static bool terminating = false;
    if (terminating) {
        std::fputs("terminate called recursively\n", stderr);
        std::abort();
    }
    terminating = true;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        std::fputs("terminate called after throwing an instance of '", stderr);
        std::fputs(type->name(), stderr);
        std::fputs("'\n", stderr);
        try {
            throw;
        } catch (const std::exception& e) {
            std::fputs("  what():  ", stderr);
            std::fputs(e.what(), stderr);
            std::fputs("\n", stderr);
        } catch (...) {
        }
    } else {
        std::fputs("terminate called without an active exception\n", stderr);
    }
    std::abort();
}
}  // namespace __gnu_cxx
