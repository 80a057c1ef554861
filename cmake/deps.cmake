# Third-party libraries as imported targets, the same names in every flavour:
#   grn::lua  grn::zlib  grn::minizip  grn::crypto
# and GRN_LUAC, the command that compiles scripts for the flavour's plug-in.
# The Windows flavours add grn::sodium, the update loader's signature check.
# The Windows test flavours add SQLite::SQLite3 (the reference service in
# Windows test programs), compiled here from SQLite's one-file source.
# Native builds use Debian's -dev packages; the Windows and 32-bit flavours use
# the static libraries tools/bootstrap builds from Debian's source packages.

set(GRN_DEPS_PREFIX "/opt/gravelrunner/deps/current" CACHE PATH "tools/bootstrap's cache prefix")

function(grn_import name lib incdirs)
  add_library(${name} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${lib}"
                        INTERFACE_INCLUDE_DIRECTORIES "${incdirs}")
endfunction()

function(grn_require_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: run tools/bootstrap (as root) first")
  endif()
endfunction()

if(GRN_FLAVOUR STREQUAL "native")
  find_library(GRN_LUA_LIB NAMES lua5.1 REQUIRED)
  find_path(GRN_LUA_INC lua.h PATH_SUFFIXES lua5.1 REQUIRED)
  find_library(GRN_MINIZIP_LIB NAMES minizip REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_program(GRN_LUAC NAMES luac5.1 REQUIRED)
  grn_import(grn::lua "${GRN_LUA_LIB}" "${GRN_LUA_INC}")
  grn_import(grn::minizip "${GRN_MINIZIP_LIB}" "/usr/include")
  add_library(grn::zlib ALIAS ZLIB::ZLIB)
  add_library(grn::crypto ALIAS OpenSSL::Crypto)
  target_link_libraries(grn::minizip INTERFACE ZLIB::ZLIB)
elseif(GRN_FLAVOUR MATCHES "^win(32|64-test|32-test)$")
  if(GRN_FLAVOUR MATCHES "^win32")
    set(p "${GRN_DEPS_PREFIX}/i686")
    # i686 bytecode needs 4-byte size_t in its header: luac built with -m32, run by qemu.
    grn_require_file("${GRN_DEPS_PREFIX}/i386/bin/luac32")
    set(GRN_LUAC qemu-i386 "${GRN_DEPS_PREFIX}/i386/bin/luac32" CACHE INTERNAL "")
  else()
    set(p "${GRN_DEPS_PREFIX}/x86_64")
    find_program(GRN_LUAC NAMES luac5.1 REQUIRED)
  endif()
  grn_require_file("${p}/lib/libcrypto.a")
  # An older bootstrap recipe built no libsodium.
  grn_require_file("${p}/lib/libsodium.a")
  grn_import(grn::lua "${p}/lib/liblua5.1.a" "${p}/include")
  grn_import(grn::zlib "${p}/lib/libz.a" "${p}/include")
  grn_import(grn::minizip "${p}/lib/libminizip.a" "${p}/include")
  grn_import(grn::crypto "${p}/lib/libcrypto.a" "${p}/include")
  target_link_libraries(grn::minizip INTERFACE grn::zlib)
  target_link_libraries(grn::crypto INTERFACE ws2_32 crypt32)
  grn_import(grn::sodium "${p}/lib/libsodium.a" "${p}/include")
  # Static: without it sodium.h declares every function as a DLL import.
  # Its random source is advapi32's RtlGenRandom.
  set_target_properties(grn::sodium PROPERTIES INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  target_link_libraries(grn::sodium INTERFACE advapi32)
elseif(GRN_FLAVOUR STREQUAL "i386-check")
  set(p "${GRN_DEPS_PREFIX}/i386")
  grn_require_file("${p}/lib/liblua5.1.a")
  grn_import(grn::lua "${p}/lib/liblua5.1.a" "${p}/include")
  set(GRN_LUAC qemu-i386 "${p}/bin/luac32" CACHE INTERNAL "")
endif()

if(GRN_FLAVOUR MATCHES "^win(64|32)-test$" AND GRN_TESTS)
  set(GRN_SQLITE_SOURCE "/opt/gravelrunner/deps/sqlite-current" CACHE PATH "tools/bootstrap's SQLite one-file source")
  grn_require_file("${GRN_SQLITE_SOURCE}/sqlite3.c")
  add_library(grn_sqlite STATIC "${GRN_SQLITE_SOURCE}/sqlite3.c")
  target_include_directories(grn_sqlite SYSTEM PUBLIC "${GRN_SQLITE_SOURCE}")
  # Serialized threading, as Debian's library: the service answers on a thread
  # of its own while tests read its database. -O1: the file is 8 MB and the
  # service is a test's peer, not what is measured.
  target_compile_definitions(grn_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(grn_sqlite PRIVATE -O1 -w)
  add_library(SQLite::SQLite3 ALIAS grn_sqlite)
endif()
