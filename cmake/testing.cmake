# grn_add_test(NAME SOURCES... [LIBS ...] [HOSTMEM] [TIMEOUT s])
# One GoogleTest program per behaviour area, registered with ctest. HOSTMEM
# marks programs that act as the game: on Windows flavours they are linked so
# that the host's fixed addresses are memory of the executable itself.

if(GRN_TESTS AND NOT GRN_FLAVOUR STREQUAL "win32")
  enable_testing()
  # GoogleTest from Debian's source copy, built with each flavour's compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(WIN32 AND NOT GRN_FLAVOUR STREQUAL "win32")
  find_program(GRN_LD NAMES ${GRN_TRIPLE}-ld REQUIRED)
  set(GRN_HOSTMEM_LD "${CMAKE_BINARY_DIR}/hostmem.ld")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLD=${GRN_LD} -DOUT=${GRN_HOSTMEM_LD}
                  -P ${CMAKE_SOURCE_DIR}/cmake/hostmem-ld.cmake COMMAND_ERROR_IS_FATAL ANY)
endif()

function(grn_add_test name)
  cmake_parse_arguments(T "HOSTMEM" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  if(NOT WIN32)
    # The plug-in finds the test host's hooks (grn_testhost_*) in the program.
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  if(T_HOSTMEM)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:grn_hostmem>)
    target_link_libraries(${name} PRIVATE grn_rbr_interface)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/testhost)
  endif()
  if(T_HOSTMEM AND WIN32)
    target_link_options(${name} PRIVATE -Wl,--image-base,0x400000 -Wl,-T,${GRN_HOSTMEM_LD})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${GRN_HOSTMEM_LD})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(GRN_SANITIZE_THREAD)
    # A time-out only catches a hang: under ThreadSanitizer the same work takes
    # three to five times as long (the scripts' suite about 300 s on a loaded
    # machine, its native limit).
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  if(GRN_FLAVOUR STREQUAL "win32-test")
    # No 32-bit code runs on this machine: the program joins the list that the
    # emulated machine runs (grn_add_pe32vm_suite), with time for emulation.
    math(EXPR limit "${T_TIMEOUT} * 3")
    set_property(GLOBAL APPEND PROPERTY GRN_PE32VM_PROGRAMS "${name}\t${limit}\t${name}.exe")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${GRN_FLAVOUR})
  if(GRN_FLAVOUR STREQUAL "win64-test")
    # Wine's runner ends a program that has not exited a little before ctest
    # would, and shows its threads first (cmake/wine-run.sh).
    math(EXPR wine_limit "${T_TIMEOUT} - 15")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "GRN_WINE_TIMEOUT=${wine_limit}")
  endif()
endfunction()

# grn_add_pe32vm_program(NAME TIMEOUT PROGRAM [ARGUMENTS...])
# win32-test: a program with arguments for the emulated machine's list (a
# test program that is no GoogleTest one); TIMEOUT in the machine's seconds.
function(grn_add_pe32vm_program name timeout program)
  list(JOIN ARGN "\t" arguments)
  set_property(GLOBAL APPEND PROPERTY GRN_PE32VM_PROGRAMS "${name}\t${timeout}\t${program}\t${arguments}")
endfunction()

# win32-test: one ctest test that boots the emulated machine once and runs
# every registered program under wine32 inside it (testing/pe32vm/pe32vm).
# The Lua tests and the chaos run go first: the longest programs should not
# start last.
function(grn_add_pe32vm_suite)
  set(first "^(test_lua|test_chaos_two_minutes)\t")
  get_property(programs GLOBAL PROPERTY GRN_PE32VM_PROGRAMS)
  list(FILTER programs EXCLUDE REGEX "${first}")
  get_property(all GLOBAL PROPERTY GRN_PE32VM_PROGRAMS)
  list(FILTER all INCLUDE REGEX "${first}")
  list(APPEND all ${programs})
  list(JOIN all "\n" text)
  set(list_file ${CMAKE_BINARY_DIR}/pe32vm-programs.tsv)
  file(GENERATE OUTPUT ${list_file} CONTENT "${text}\n")
  add_test(NAME pe32vm_suite
    COMMAND ${PROJECT_SOURCE_DIR}/testing/pe32vm/pe32vm run ${list_file} ${CMAKE_BINARY_DIR}/bin
            ${CMAKE_BINARY_DIR}/pe32vm-results)
  set_tests_properties(pe32vm_suite PROPERTIES TIMEOUT 3600 LABELS ${GRN_FLAVOUR})
endfunction()
