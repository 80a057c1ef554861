# What the e2e scripts that drive the simulator several times share: a run of
# the simulator in a folder, and checks of its screen, its service's database
# and the kept results on disk. Each check stops the script with what it saw.
# Needs SIM.
find_program(SQLITE3 sqlite3 REQUIRED)

# Runs the simulator in `dir` with `keys` (and further options); `screen` is
# the final screen's text.
function(run_sim dir keys)
  execute_process(COMMAND ${SIM} --dir ${dir} --keys ${keys} --screen ${dir}/screen.txt ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grn_sim failed (${rc}):\n${out}${err}")
  endif()
  file(READ ${dir}/screen.txt screen)
  set(screen "${screen}" PARENT_SCOPE)
endfunction()

function(expect_screen regex what)
  if(NOT screen MATCHES "${regex}")
    message(FATAL_ERROR "${what}: the screen does not match '${regex}':\n${screen}")
  endif()
endfunction()

function(expect_sql dir sql expected what)
  execute_process(COMMAND ${SQLITE3} ${dir}/service.db "${sql}" OUTPUT_VARIABLE got)
  if(NOT got STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: '${sql}' gives '${got}', not '${expected}'")
  endif()
endfunction()

function(expect_kept dir count what)
  file(GLOB kept ${dir}/game/grndata/results/*.txt)
  list(LENGTH kept n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${what}: ${n} kept files, not ${count}: ${kept}")
  endif()
endfunction()
