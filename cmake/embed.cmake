# grn_lua_chunk(OUTPUT file.luac SOURCES a.lua b.lua ...)
#   One precompiled chunk whose main function runs the sources in order, with
#   debug information kept (source names and lines in error messages). Uses the
#   flavour's compiler: 4-byte size_t bytecode for the i686 plug-in.
function(grn_lua_chunk)
  cmake_parse_arguments(C "" "OUTPUT" "SOURCES" ${ARGN})
  add_custom_command(OUTPUT ${C_OUTPUT}
    COMMAND ${GRN_LUAC} -o ${C_OUTPUT} ${C_SOURCES}
    DEPENDS ${C_SOURCES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Compiling Lua chunk ${C_OUTPUT}"
    VERBATIM)
endfunction()

# grn_embed_file(INPUT file OUTPUT file.cpp SYMBOL name)
#   A C++ source defining `extern const unsigned char name[]` and
#   `extern const std::size_t name_size` with the file's exact bytes.
function(grn_embed_file)
  cmake_parse_arguments(E "" "INPUT;OUTPUT;SYMBOL" "" ${ARGN})
  add_custom_command(OUTPUT ${E_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DIN=${E_INPUT} -DOUT=${E_OUTPUT} -DSYMBOL=${E_SYMBOL}
            -P ${CMAKE_SOURCE_DIR}/cmake/bin2cpp.cmake
    DEPENDS ${E_INPUT} ${CMAKE_SOURCE_DIR}/cmake/bin2cpp.cmake
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
endfunction()
