# Runs the simulator once in a fresh folder with SIM, DIR, KEYS and checks its
# final screen against the regular expression EXPECT.
# Optional: INI, a settings file the game folder starts with; OPTIONS, more
# simulator options; INI_EXPECT / INI_REJECT, what the settings file must and
# must not match afterwards; SESSIONS, how many sessions the service handed out.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
if(DEFINED INI)
  string(REPLACE "|" "\n" ini_text "${INI}")
  file(WRITE ${DIR}/game/gravelrunner.ini "${ini_text}\n")
endif()
separate_arguments(extra UNIX_COMMAND "${OPTIONS}")
execute_process(COMMAND ${SIM} --dir ${DIR} --keys ${KEYS} --screen ${DIR}/screen.txt ${extra}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "grn_sim failed (${rc}):\n${out}${err}")
endif()
file(READ ${DIR}/screen.txt screen)
if(NOT screen MATCHES "${EXPECT}")
  message(FATAL_ERROR "the screen does not match '${EXPECT}':\n${screen}")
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
if(DEFINED SESSIONS)
  find_program(SQLITE3 sqlite3 REQUIRED)
  execute_process(COMMAND ${SQLITE3} ${DIR}/service.db "SELECT count(*) FROM sessions;"
    OUTPUT_VARIABLE sessions OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT sessions STREQUAL "${SESSIONS}")
    message(FATAL_ERROR "the service handed out ${sessions} sessions, not ${SESSIONS}")
  endif()
endif()
message("${screen}")
