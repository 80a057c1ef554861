#pragma once
// The Lua test files and the prelude that gives them their helpers, embedded
// at build time (see CMakeLists.txt).
#include <cstddef>

struct LuaSource {
    const char* stem;  // file name without ".lua"
    const unsigned char* data;
    std::size_t size;
};

extern const LuaSource kPrelude;
extern const LuaSource kLuaTestFiles[];
extern const std::size_t kLuaTestFileCount;
