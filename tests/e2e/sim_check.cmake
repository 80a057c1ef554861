# Runs the simulator once in a fresh folder with SIM, DIR, KEYS and checks its
# final screen against the regular expression EXPECT.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${SIM} --dir ${DIR} --keys ${KEYS} --screen ${DIR}/screen.txt
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "grn_sim failed (${rc}):\n${out}${err}")
endif()
file(READ ${DIR}/screen.txt screen)
if(NOT screen MATCHES "${EXPECT}")
  message(FATAL_ERROR "the screen does not match '${EXPECT}':\n${screen}")
endif()
message("${screen}")
