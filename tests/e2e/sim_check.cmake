# Runs the simulator once in a fresh folder with SIM, DIR, KEYS and checks its
# final screen against the regular expression EXPECT.
# Optional: INI, a settings file the game folder starts with; OPTIONS, more
# simulator options; INI_EXPECT / INI_REJECT, what the settings file must and
# must not match afterwards; SESSIONS, how many sessions the service handed out;
# EXISTS, files below the game folder ("|" separated) that must be there;
# SQL and SQL_EXPECT, a query on the service's database afterwards and what
# its output must match; REJECT, what the final screen must not match;
# KEYS2, a second start of the game in the same folder with these keys (the
# first run's screen must then match EXPECT1 when given, and OPTIONS2 are
# the second run's options).
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
if(DEFINED INI)
  string(REPLACE "|" "\n" ini_text "${INI}")
  file(WRITE ${DIR}/game/gravelrunner.ini "${ini_text}\n")
endif()
# The simulator names each step and what it showed after it (standard
# error); a failed check below prints those lines, so the step that went
# wrong shows, not only the final screen.
function(run_sim keys options)
  separate_arguments(extra UNIX_COMMAND "${options}")
  execute_process(COMMAND ${SIM} --dir ${DIR} --keys ${keys} --screen ${DIR}/screen.txt ${extra}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grn_sim failed (${rc}):\n${out}${err}")
  endif()
  set(steps "${steps}${err}" PARENT_SCOPE)
endfunction()
set(steps "")
run_sim("${KEYS}" "${OPTIONS}")
file(READ ${DIR}/screen.txt screen)
if(DEFINED KEYS2)
  if(DEFINED EXPECT1 AND NOT screen MATCHES "${EXPECT1}")
    message(FATAL_ERROR "the first run's screen does not match '${EXPECT1}':\n${screen}\nthe steps:\n${steps}")
  endif()
  message("first run:\n${screen}")
  run_sim("${KEYS2}" "${OPTIONS2}")
  file(READ ${DIR}/screen.txt screen)
endif()
if(NOT screen MATCHES "${EXPECT}")
  message(FATAL_ERROR "the screen does not match '${EXPECT}':\n${screen}\nthe steps:\n${steps}")
endif()
if(DEFINED REJECT AND screen MATCHES "${REJECT}")
  message(FATAL_ERROR "the screen matches '${REJECT}':\n${screen}\nthe steps:\n${steps}")
endif()
if(DEFINED INI_EXPECT OR DEFINED INI_REJECT)
  file(READ ${DIR}/game/gravelrunner.ini ini_after)
  if(DEFINED INI_EXPECT AND NOT ini_after MATCHES "${INI_EXPECT}")
    message(FATAL_ERROR "the settings file does not match '${INI_EXPECT}':\n${ini_after}")
  endif()
  if(DEFINED INI_REJECT AND ini_after MATCHES "${INI_REJECT}")
    message(FATAL_ERROR "the settings file matches '${INI_REJECT}':\n${ini_after}")
  endif()
endif()
if(DEFINED EXISTS)
  string(REPLACE "|" ";" paths "${EXISTS}")
  foreach(path IN LISTS paths)
    if(NOT EXISTS ${DIR}/game/${path})
      message(FATAL_ERROR "no ${path} in the game folder")
    endif()
  endforeach()
endif()
if(DEFINED SESSIONS)
  find_program(SQLITE3 sqlite3 REQUIRED)
  execute_process(COMMAND ${SQLITE3} ${DIR}/service.db "SELECT count(*) FROM sessions;"
    OUTPUT_VARIABLE sessions OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT sessions STREQUAL "${SESSIONS}")
    message(FATAL_ERROR "the service handed out ${sessions} sessions, not ${SESSIONS}")
  endif()
endif()
if(DEFINED SQL)
  find_program(SQLITE3 sqlite3 REQUIRED)
  execute_process(COMMAND ${SQLITE3} ${DIR}/service.db "${SQL}" OUTPUT_VARIABLE sql_out)
  if(NOT sql_out MATCHES "${SQL_EXPECT}")
    message(FATAL_ERROR "the service's database does not match '${SQL_EXPECT}' for ${SQL}:\n${sql_out}")
  endif()
endif()
message("${screen}\n${steps}")
