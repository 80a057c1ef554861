/*
 * Binds the transfer services to Lua as C functions. A wrapper reads its arguments from the stack,
 * hands them to the request queue, the POST channel or the background download, and pushes the
 * answer; the number it returns tells Lua how many results it left. Where guarded() runs the work,
 * the lambda's return value is that count. The wrappers keep no state: scripts hold the number
 * send_get gives and pass it back to get_status and receive.
 */
#include "transfers/transfers_lua.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "http/server_address.h"
#include "luabind/luabind.h"
#include "transfers/background_download.h"
#include "transfers/downloads.h"
#include "transfers/post_channel.h"
#include "transfers/request_queue.h"

namespace grn::transfers {

namespace {

using luabind::guarded;
using luabind::push_bytes;

// A line, or nil when there is none; one result.
int push_line(lua_State* L, const std::optional<std::string>& line) {
    // An empty line is still a line: it arrives as "" and not as nil, so a script can read until
    // nil without stopping at a blank one.
    if (line)
        push_bytes(L, *line);
    else
        lua_pushnil(L);
    return 1;
}

// A text argument: nil (and whatever tolua++ reads as no text) is empty.
const char* text_arg(lua_State* L, int index) {
    const char* text = luabind::to_string(L, index, nullptr);
    return text ? text : "";
}

// Functions that take nothing may be given nothing.
void check_none(lua_State* L, const char* name) { luabind::check_args(L, name, ""); }

int l_set_server(lua_State* L) {
    luabind::check_args(L, "set_server", "sn");
    const char* host = text_arg(L, 1);
    const int port = luabind::to_int(L, 2, 0);
    return guarded(L, [&] {
        http::set_server(host, port);
        return 0;
    });
}

int l_send_get(lua_State* L) {
    luabind::check_args(L, "send_get", "s");
    const char* path = text_arg(L, 1);
    return guarded(L, [&] {
        lua_pushnumber(L, request_queue().send_get(path));
        return 1;
    });
}

int l_send_post(lua_State* L) {
    luabind::check_args(L, "send_post", "ss");
    const char* path = text_arg(L, 1);
    const char* body = text_arg(L, 2);
    return guarded(L, [&] {
        lua_pushnumber(L, post_channel().send_post(path, body));
        return 1;
    });
}

int l_get_status(lua_State* L) {
    // Only the first argument is checked, by hand and not through check_args, so further arguments
    // pass unnoticed.
    luabind::Error err;
    if (!luabind::is_number(L, 1, false, &err)) return luabind::arg_error(L, "get_status", &err);
    lua_pushnumber(L, request_queue().get_status(luabind::to_int(L, 1, 0)));
    return 1;
}

int l_receive_line(lua_State* L) {
    check_none(L, "receive_line");
    return guarded(L, [&] { return push_line(L, post_channel().receive_line()); });
}

int l_receive_flush(lua_State* L) {
    check_none(L, "receive_flush");
    post_channel().receive_flush();
    return 0;
}

int l_dl2file(lua_State* L) {
    luabind::check_args(L, "dl2file", "ss");
    const char* path = text_arg(L, 1);
    const char* file_path = text_arg(L, 2);
    return guarded(L, [&] {
        lua_pushboolean(L, dl2file(path, file_path));
        return 1;
    });
}

int l_dl_status(lua_State* L) {
    check_none(L, "dl_status");
    // The loader's wait_for reads the same number: above 0 is still running, 0 is done, below 0
    // has failed.
    lua_pushnumber(L, background_download().dl_status());
    return 1;
}

int l_dl_line(lua_State* L) {
    check_none(L, "dl_line");
    return guarded(L, [&] { return push_line(L, background_download().dl_line()); });
}

int l_dl_getall(lua_State* L) {
    // One argument of any kind may come; it is not used.
    luabind::Error err;
    if (!luabind::is_noobj(L, 2, &err)) return luabind::arg_error(L, "dl_getall", &err);
    return guarded(L, [&] {
        push_bytes(L, background_download().dl_getall());
        return 1;
    });
}

int l_dl_async(lua_State* L) {
    luabind::check_args(L, "dl_async", "s");
    const char* path = text_arg(L, 1);
    return guarded(L, [&] {
        lua_pushboolean(L, background_download().dl_async(path));
        return 1;
    });
}

int l_dl_flush(lua_State* L) {
    check_none(L, "dl_flush");
    background_download().dl_flush();
    return 0;
}

// This wrapper checks no argument: the lookup goes on with whatever number to_int yields, 0 being
// the fallback passed to it.
int l_receive(lua_State* L) {
    const int id = luabind::to_int(L, 1, 0);
    return guarded(L, [&] {
        push_bytes(L, request_queue().receive(id));
        return 1;
    });
}

}  // namespace

void register_network(lua_State* L) {
    // Scripts compare the results of get_status with these, so they must stay the values the queue
    // itself uses.
    luabind::global_constant(L, "NET_PENDING", kRunning);
    luabind::global_constant(L, "NET_DONE", kDone);
    luabind::global_constant(L, "NET_ERROR", kFailed);
    // The pair of nulls ends the list, as luaL_Reg tables require; new entries go above it.
    static const luaL_Reg kNetwork[] = {
        {"set_server", l_set_server},
        {"send_get", l_send_get},
        {"send_post", l_send_post},
        {"get_status", l_get_status},
        {"receive_line", l_receive_line},
        {"receive_flush", l_receive_flush},
        {"dl2file", l_dl2file},
        {"dl_status", l_dl_status},
        {"dl_line", l_dl_line},
        {"dl_getall", l_dl_getall},
        {"dl_async", l_dl_async},
        {"dl_flush", l_dl_flush},
        {"receive", l_receive},
        {nullptr, nullptr},
    };
    luabind::functions(L, kNetwork);
}

int l_download2(lua_State* L) {
    // A missing path ends here with an empty text, before any fetch. text_arg would make it an
    // empty path and the fetch would go ahead.
    const char* path = luabind::to_string(L, 1, nullptr);
    if (!path) {
        lua_pushliteral(L, "");
        return 1;
    }
    return guarded(L, [&] {
        push_bytes(L, download2(path));
        return 1;
    });
}

}  // namespace grn::transfers
