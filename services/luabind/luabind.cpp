#include "luabind.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace luabind {

namespace {

// Where a class keeps its objects, keyed by native pointer; weak values, so an
// object nobody refers to any more can be collected and is made anew when pushed
// again. tolua++ keeps it in the class metatable under this name.
constexpr const char* kObjects = "tolua_ubox";

bool absent(lua_State* L, int lo) { return lua_gettop(L) < std::abs(lo); }

bool fail(Error* err, int lo, const char* type) {
    err->index = lo;
    err->type = type;
    return false;
}

int absolute(lua_State* L, int lo) { return lo < 0 && lo > LUA_REGISTRYINDEX ? lua_gettop(L) + lo + 1 : lo; }

// tolua_typename: what an argument is, as the messages name it. The text may
// live on the stack, so the caller raises before popping anything.
const char* type_name(lua_State* L, int lo) {
    lo = absolute(L, lo);
    const int tag = lua_type(L, lo);
    if (tag == LUA_TNONE) return "[no object]";
    if (tag == LUA_TUSERDATA) {
        if (!lua_getmetatable(L, lo)) return lua_typename(L, tag);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (!lua_isstring(L, -1)) return "[undefined]";
        return lua_tostring(L, -1);
    }
    if (tag == LUA_TTABLE) {
        // A class table is its objects' metatable, so the registry names it.
        lua_pushvalue(L, lo);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (!lua_isstring(L, -1)) return "table";
        lua_pushliteral(L, "class ");
        lua_insert(L, -2);
        lua_concat(L, 2);
        return lua_tostring(L, -1);
    }
    return lua_typename(L, tag);
}

// The object's class, as declare_usertype recorded it, is `type`. Every
// method call checks its object, so the metatable once found to be `type`'s
// is remembered in the state's registry under the name's address: later
// checks compare two tables and read no name.
bool is_object_of(lua_State* L, int lo, const char* type) {
    if (lua_type(L, lo) != LUA_TUSERDATA || !lua_getmetatable(L, lo)) return false;
    void* const known = const_cast<char*>(type);
    lua_pushlightuserdata(L, known);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_rawequal(L, -1, -2)) {
        lua_pop(L, 2);
        return true;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const char* name = lua_tostring(L, -1);
    const bool same = name && std::strcmp(name, type) == 0;
    lua_pop(L, 1);
    if (same) {
        lua_pushlightuserdata(L, known);
        lua_insert(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    } else {
        lua_pop(L, 1);
    }
    return same;
}

// `found` is the argument's type_name, taken before anything else was pushed:
// an absent argument's index may be taken by a pushed value.
[[noreturn]] void raise_argument(lua_State* L, const char* head, const Error& err, const char* found) {
    luaL_error(L, "%s\n     argument #%d is '%s'; '%s' expected.\n", head, err.index, found, err.type);
    __builtin_unreachable();
}

[[noreturn]] void raise_value(lua_State* L, const char* head, const Error& err) {
    const char* found = type_name(L, err.index);
    luaL_error(L, "%s\n     value is '%s'; '%s' expected.\n", head, found, err.type);
    __builtin_unreachable();
}

// The letters are ASCII; the C library's locale-aware case functions would
// cost more than the check itself.
bool check_letter(lua_State* L, int lo, char letter, const char* name, Error* err) {
    const bool optional = letter >= 'A' && letter <= 'Z';
    switch (optional ? letter - 'A' + 'a' : letter) {
        case 'n':
            return is_number(L, lo, optional, err);
        case 's':
            return is_string(L, lo, optional, err);
        case 'b':
            return is_boolean(L, lo, optional, err);
        case 't':
            return is_table(L, lo, optional, err);
    }
    // A mistake in a binding, not in the script: say so where it shows.
    luaL_error(L, "binding of '%s' uses the unknown argument letter '%c'", name, letter);
    __builtin_unreachable();
}

void check_from(lua_State* L, int first, const char* name, const char* args, Error* err) {
    int lo = first;
    for (const char* a = args; *a; ++a, ++lo)
        if (!check_letter(L, lo, *a, name, err)) arg_error(L, name, err);
    if (!is_noobj(L, lo, err)) arg_error(L, name, err);
}

// __index of objects: a field written on this object, else the class's field.
int object_index(lua_State* L) {
    if (lua_type(L, 1) == LUA_TUSERDATA) {
        lua_getfenv(L, 1);
        if (!lua_rawequal(L, -1, LUA_REGISTRYINDEX)) {
            lua_pushvalue(L, 2);
            lua_gettable(L, -2);
            if (!lua_isnil(L, -1)) return 1;
        }
        lua_settop(L, 2);
    }
    lua_getmetatable(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

// __newindex of objects: the field goes to the object's own table (its
// environment, created on the first write), never to the class.
int object_newindex(lua_State* L) {
    if (lua_type(L, 1) != LUA_TUSERDATA) {
        lua_rawset(L, 1);
        return 0;
    }
    lua_getfenv(L, 1);
    if (lua_rawequal(L, -1, LUA_REGISTRYINDEX)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfenv(L, 1);
    }
    lua_insert(L, 2);  // object own key value
    lua_settable(L, 2);
    return 0;
}

void set_global(lua_State* L, const char* name) {  // value on top
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

}  // namespace

// --- Whole calls ------------------------------------------------------------------

void check_args(lua_State* L, const char* name, const char* args) {
    Error err;
    check_from(L, 1, name, args, &err);
}

void* check_self(lua_State* L, const char* type, const char* name, const char* args) {
    Error err;
    if (!is_usertype(L, 1, type, false, &err)) arg_error(L, name, &err);
    check_from(L, 2, name, args, &err);
    void* self = to_usertype(L, 1, nullptr);
    if (!self) luaL_error(L, "invalid 'self' in function '%s'", name);
    return self;
}

// --- Single checks ----------------------------------------------------------------

bool is_number(lua_State* L, int lo, bool optional, Error* err) {
    if ((optional && absent(L, lo)) || lua_isnumber(L, lo)) return true;
    return fail(err, lo, "number");
}

bool is_string(lua_State* L, int lo, bool optional, Error* err) {
    if ((optional && absent(L, lo)) || lua_isnil(L, lo) || lua_isstring(L, lo)) return true;
    return fail(err, lo, "string");
}

bool is_boolean(lua_State* L, int lo, bool optional, Error* err) {
    if ((optional && absent(L, lo)) || lua_isnil(L, lo) || lua_isboolean(L, lo)) return true;
    return fail(err, lo, "boolean");
}

bool is_table(lua_State* L, int lo, bool optional, Error* err) {
    if ((optional && absent(L, lo)) || lua_istable(L, lo)) return true;
    return fail(err, lo, "table");
}

bool is_usertype(lua_State* L, int lo, const char* type, bool optional, Error* err) {
    if ((optional && absent(L, lo)) || lua_isnil(L, lo) || is_object_of(L, lo, type)) return true;
    return fail(err, lo, type);
}

bool is_noobj(lua_State* L, int lo, Error* err) {
    if (absent(L, lo)) return true;
    return fail(err, lo, "[no object]");
}

void raise(lua_State* L, const char* msg, const Error* err) {
    if (msg[0] == '#' && err) {
        if (msg[1] == 'f') raise_argument(L, msg + 2, *err, type_name(L, err->index));
        if (msg[1] == 'v') raise_value(L, msg + 2, *err);
    }
    luaL_error(L, "%s", msg);
    __builtin_unreachable();
}

int arg_error(lua_State* L, const char* name, const Error* err) {
    const char* found = type_name(L, err->index);
    lua_pushfstring(L, "error in function '%s'.", name);
    raise_argument(L, lua_tostring(L, -1), *err, found);
}

// --- Conversions --------------------------------------------------------------------

double to_number(lua_State* L, int lo, double def) { return absent(L, lo) ? def : lua_tonumber(L, lo); }

int to_int(lua_State* L, int lo, int def) {
    if (absent(L, lo)) return def;
    const double d = lua_tonumber(L, lo);
    // The x86 conversion's "integer indefinite" for NaN and everything out of range.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT_MIN;
    return static_cast<int>(d);
}

float to_float(lua_State* L, int lo, float def) {
    return absent(L, lo) ? def : static_cast<float>(lua_tonumber(L, lo));
}

const char* to_string(lua_State* L, int lo, const char* def) {
    return absent(L, lo) ? def : lua_tostring(L, lo);
}

bool to_boolean(lua_State* L, int lo, bool def) { return absent(L, lo) ? def : lua_toboolean(L, lo) != 0; }

// --- User types -----------------------------------------------------------------------

void declare_usertype(lua_State* L, const char* type) {
    if (!luaL_newmetatable(L, type)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushvalue(L, -1);
    lua_pushstring(L, type);
    lua_rawset(L, LUA_REGISTRYINDEX);  // registry[metatable] = type
    lua_pushliteral(L, "__index");
    lua_pushcfunction(L, object_index);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__newindex");
    lua_pushcfunction(L, object_newindex);
    lua_rawset(L, -3);
    lua_pushstring(L, kObjects);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "__mode");
    lua_pushliteral(L, "v");
    lua_rawset(L, -3);
    lua_setmetatable(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void push_usertype(lua_State* L, void* object, const char* type) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    declare_usertype(L, type);
    luaL_getmetatable(L, type);  // mt
    lua_pushstring(L, kObjects);
    lua_rawget(L, -2);  // mt objects
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);  // mt objects value
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = object;
        lua_pushvalue(L, -3);
        lua_setmetatable(L, -2);
        // The registry as environment marks "no fields of its own yet".
        lua_pushvalue(L, LUA_REGISTRYINDEX);
        lua_setfenv(L, -2);
        lua_pushlightuserdata(L, object);
        lua_pushvalue(L, -2);
        lua_rawset(L, -4);  // objects[object] = value
    }
    lua_replace(L, -3);
    lua_pop(L, 1);
}

void* to_usertype(lua_State* L, int lo, void* def) {
    if (absent(L, lo)) return def;
    // Only a block that holds a pointer; anything else (a table, a light or
    // foreign userdata) is no object.
    if (lua_type(L, lo) != LUA_TUSERDATA || lua_objlen(L, lo) < sizeof(void*)) return nullptr;
    return *static_cast<void**>(lua_touserdata(L, lo));
}

// --- Registration ----------------------------------------------------------------------

void begin_class(lua_State* L, const char* type) {
    declare_usertype(L, type);
    luaL_getmetatable(L, type);
    set_global(L, type);
    luaL_getmetatable(L, type);  // open until end_class
}

void constant(lua_State* L, const char* name, double value) {
    lua_pushstring(L, name);
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
}

void method(lua_State* L, const char* name, lua_CFunction f) {
    lua_pushstring(L, name);
    lua_pushcfunction(L, f);
    lua_rawset(L, -3);
}

void end_class(lua_State* L) { lua_pop(L, 1); }

namespace {

// Upvalue 1: a userdata holding the function to run.
int guarded_call(lua_State* L) {
    const lua_CFunction f = *static_cast<lua_CFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    return guarded(L, [&] { return f(L); });
}

const char kResultKey = 0;

struct Bytes {
    const char* data;
    std::size_t size;
};

int push_into_registry(lua_State* L) {
    const auto* bytes = static_cast<const Bytes*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, const_cast<char*>(&kResultKey));
    lua_pushlstring(L, bytes->data, bytes->size);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

void functions(lua_State* L, const luaL_Reg* family) {
    for (const luaL_Reg* f = family; f->name; ++f) {
        *static_cast<lua_CFunction*>(lua_newuserdata(L, sizeof(lua_CFunction))) = f->func;
        lua_pushcclosure(L, guarded_call, 1);
        set_global(L, f->name);
    }
}

void push_bytes(lua_State* L, std::string_view text) {
    Bytes bytes{text.data(), text.size()};
    if (lua_cpcall(L, push_into_registry, &bytes) != 0) {
        lua_pop(L, 1);
        throw std::bad_alloc();
    }
    // Reading the registry and clearing an existing key allocate nothing.
    void* key = const_cast<char*>(&kResultKey);
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, key);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void global_constant(lua_State* L, const char* name, double value) {
    lua_pushnumber(L, value);
    set_global(L, name);
}

}  // namespace luabind
