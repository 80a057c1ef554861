#pragma once
// The online-rally side of the reference service as the client meets it:
// requests built with the client's own urlencode and signed with its key,
// sent with the plug-in's exchange, and replies read with the client's own
// readers (parselua, parsepipe) from scripts/framework.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hash/signing.h"
#include "http/exchange.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace rallytest {

using Params = std::vector<std::pair<std::string, std::string>>;
using Record = std::map<std::string, std::string>;  // field -> tostring(value)
using Rows = std::vector<std::vector<std::string>>;

// The client's version text, its signing key for every rally request.
inline const std::string kClientVersion = "0.40.1460";

// The client's reply readers and encoder, loaded from the script sources.
class ClientScripts {
public:
    ClientScripts() {
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        for (const char* file : {"/framework/util.lua", "/framework/luadata.lua"}) {
            const std::string path = std::string(GRN_SCRIPTS_DIR) + file;
            if (luaL_dofile(L_, path.c_str()) != 0) ADD_FAILURE() << lua_tostring(L_, -1);
        }
    }
    ~ClientScripts() { lua_close(L_); }
    ClientScripts(const ClientScripts&) = delete;
    ClientScripts& operator=(const ClientScripts&) = delete;

    // urlencode of a table filled in this order.
    std::string urlencode(const Params& params) {
        lua_getglobal(L_, "urlencode");
        lua_newtable(L_);
        for (const auto& [k, v] : params) {
            lua_pushstring(L_, k.c_str());
            lua_pushstring(L_, v.c_str());
            lua_settable(L_, -3);
        }
        return call_for_string();
    }

    // parselua of the lines: each record's named fields as text.
    std::vector<Record> parselua(const std::vector<std::string>& lines) {
        std::vector<Record> out;
        if (!call_reader("parselua", lines)) return out;
        each_table([&] {
            Record rec;
            lua_pushnil(L_);
            while (lua_next(L_, -2) != 0) {
                if (lua_type(L_, -2) == LUA_TSTRING) {
                    lua_getglobal(L_, "tostring");
                    lua_pushvalue(L_, -2);
                    lua_call(L_, 1, 1);
                    rec[lua_tostring(L_, -3)] = lua_tostring(L_, -1);
                    lua_pop(L_, 1);
                }
                lua_pop(L_, 1);
            }
            out.push_back(std::move(rec));
        });
        return out;
    }

    // parsepipe of the lines.
    Rows parsepipe(const std::vector<std::string>& lines) {
        Rows out;
        if (!call_reader("parsepipe", lines)) return out;
        each_table([&] {
            std::vector<std::string> row;
            for (int f = 1;; ++f) {
                lua_rawgeti(L_, -1, f);
                const bool present = !lua_isnil(L_, -1);
                if (present) row.emplace_back(lua_tostring(L_, -1));
                lua_pop(L_, 1);
                if (!present) break;
            }
            out.push_back(std::move(row));
        });
        return out;
    }

private:
    // Calls `use` with each table item 1, 2, ... of the list on top of the
    // stack on top of it, up to the first item that is not a table; pops the list.
    template <typename Use>
    void each_table(Use use) {
        for (int i = 1;; ++i) {
            lua_rawgeti(L_, -1, i);
            const bool table = lua_istable(L_, -1);
            if (table) use();
            lua_pop(L_, 1);
            if (!table) break;
        }
        lua_pop(L_, 1);
    }

    bool call_reader(const char* name, const std::vector<std::string>& lines) {
        lua_getglobal(L_, name);
        lua_newtable(L_);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            lua_pushstring(L_, lines[i].c_str());
            lua_rawseti(L_, -2, static_cast<int>(i + 1));
        }
        if (lua_pcall(L_, 1, 1, 0) != 0) {
            ADD_FAILURE() << lua_tostring(L_, -1);
            lua_pop(L_, 1);
            return false;
        }
        return true;
    }

    std::string call_for_string() {
        if (lua_pcall(L_, 1, 1, 0) != 0) {
            ADD_FAILURE() << lua_tostring(L_, -1);
            lua_pop(L_, 1);
            return {};
        }
        std::string s = lua_tostring(L_, -1);
        lua_pop(L_, 1);
        return s;
    }

    lua_State* L_ = nullptr;
};

// "plugin/1460/" + uri + "&_h=" + the keyed digest, as uricode builds it.
inline std::string signed_path(const std::string& uri, const std::string& key) {
    const std::string path = "plugin/1460/" + uri;
    grn::hash::Md5 md5;
    return path + "&_h=" + grn::hash::keyed_digest(md5, path.c_str(), key.c_str());
}

// The reply's non-empty lines (the client's "[^\r\n]+"); {"<failed>"} when
// the exchange failed.
inline std::vector<std::string> fetch_lines(const std::string& path) {
    auto reply = grn::http::fetch_queued({false, path, ""});
    if (!reply.ok) return {"<failed>"};
    std::vector<std::string> lines;
    std::string line;
    for (char c : reply.body.join()) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The session a login hands out ("sid=..."), or empty.
inline std::string log_in(const std::string& name, const std::string& password_key) {
    const auto lines = fetch_lines(signed_path("login.php?name=" + name, password_key));
    if (lines.empty() || lines[0].rfind("0", 0) == 0 || lines[0] == "<failed>") return {};
    return lines.back();
}

inline bool refused(const std::vector<std::string>& lines) {
    return !lines.empty() && lines[0].rfind("0 ", 0) == 0;
}

}  // namespace rallytest
