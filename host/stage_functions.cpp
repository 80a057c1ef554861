// Script functions that steer the host around a stage. They check nothing:
// missing numbers read as 0 and missing flags as false.
#include "stage_functions.h"

#include "process_state.h"

namespace grn {

int l_quitplugin(lua_State*) {
    // The player left our menu: keys and stage frames belong to the host again
    // until our page is drawn next.
    process().menuActive = false;
    return 0;
}

}  // namespace grn
