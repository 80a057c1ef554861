#pragma once
// The network functions of scripts: the transfer status constants, set_server
// and the transfers, on the process-wide request queue, background download
// and POST channel. Every function answers a network failure with a result
// (NET_ERROR, false, an empty text, a missing line), never with a script
// error; wrong arguments raise "#ferror in function '<name>'." and start nothing.
extern "C" {
#include <lua.h>
}

namespace grn::transfers {

// Registers, in this order: NET_PENDING, NET_DONE, NET_ERROR, set_server,
// send_get, send_post, get_status, receive_line, receive_flush, dl2file,
// dl_status, dl_line, dl_getall, dl_async, dl_flush, receive.
void register_network(lua_State* L);

// download2 (path): the reply body as text, empty on failure. It checks no
// argument (a missing path fetches nothing); it is registered with the
// plug-in's remaining functions.
int l_download2(lua_State* L);

}  // namespace grn::transfers
