# Two starts of the simulator in a fresh folder whose car list is read-only
# and has a read-only backup beside it, as a backup of a read-only file is.
# The first start puts the backup back and deletes it; the player then edits
# the car list, and the second start leaves that edit alone.
file(REMOVE_RECURSE ${DIR})
set(cars ${DIR}/game/cars)
file(MAKE_DIRECTORY ${cars})
set(original "[Car05]\nFileName = original\n")
file(WRITE ${cars}/cars.ini.grnbak "${original}")
file(WRITE ${cars}/cars.ini "[Car05]\nFileName = installed\n")
file(CHMOD ${cars}/cars.ini.grnbak ${cars}/cars.ini PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)

function(start)
  execute_process(COMMAND ${SIM} --dir ${DIR} --keys idle --screen ${DIR}/screen.txt
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grn_sim failed (${rc}):\n${out}${err}")
  endif()
endfunction()

start()
if(EXISTS ${cars}/cars.ini.grnbak)
  message(FATAL_ERROR "the backup is still there after the first start")
endif()
file(READ ${cars}/cars.ini after)
if(NOT after STREQUAL original)
  message(FATAL_ERROR "the car list was not put back:\n${after}")
endif()

set(edited "${original}; the player's own edit\n")
file(WRITE ${cars}/cars.ini "${edited}")
file(CHMOD ${cars}/cars.ini PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
start()
file(READ ${cars}/cars.ini after)
if(NOT after STREQUAL edited)
  message(FATAL_ERROR "the second start undid the player's edit:\n${after}")
endif()
