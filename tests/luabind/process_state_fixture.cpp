// The library's process state is defined beside its entry points, which these
// tests do not link: the binding reads only the game from it.
#include "process_state.h"

namespace grn {

ProcessState& process() {
    static ProcessState state;
    return state;
}

}  // namespace grn
