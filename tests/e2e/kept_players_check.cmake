# Two players on one machine, auto-login off (the settings keep no name):
# player A drives stage 1 of Autumn Sprint while the service goes away and
# gives up at the prompt; the game is closed. Player B starts it in the same
# folder, logs in and opens the rally list: nothing of A's is sent under B,
# A's kept file stays. A starts it again and logs in: A's time is received
# and stored once, under A.
# SIM, DIR, USER_A, USER_B, PASSWORD.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
find_program(SQLITE3 sqlite3 REQUIRED)

function(run_sim keys)
  execute_process(COMMAND ${SIM} --dir ${DIR} --keys ${keys} --screen ${DIR}/screen.txt ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grn_sim failed (${rc}):\n${out}${err}")
  endif()
  file(READ ${DIR}/screen.txt screen)
  set(screen "${screen}" PARENT_SCOPE)
endfunction()

function(expect_screen regex what)
  if(NOT screen MATCHES "${regex}")
    message(FATAL_ERROR "${what}: the screen does not match '${regex}':\n${screen}")
  endif()
endfunction()

function(expect_sql sql expected what)
  execute_process(COMMAND ${SQLITE3} ${DIR}/service.db "${sql}" OUTPUT_VARIABLE got)
  if(NOT got STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: '${sql}' gives '${got}', not '${expected}'")
  endif()
endfunction()

function(expect_kept count what)
  file(GLOB kept ${DIR}/game/grndata/results/*.txt)
  list(LENGTH kept n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${what}: ${n} kept files, not ${count}: ${kept}")
  endif()
endfunction()

# A manual login from "Online Rally", then its "OK": the rally list.
set(to_list_a "enter,text=${USER_A},enter,text=${PASSWORD},enter,wait,enter,wait,wait")
set(to_list_b "enter,text=${USER_B},enter,text=${PASSWORD},enter,wait,enter,wait,wait")
set(received "SELECT driver, stage_no, outcome FROM uploads_received WHERE rally_id = 1 ORDER BY driver, stage_no;")
set(times "SELECT driver, stage_no FROM stage_times WHERE rally_id = 1 AND driver IN ('${USER_A}', '${USER_B}');")

run_sim("${to_list_a},enter,wait,wait,enter,wait,enter,wait,wait,wait,wait,wait,down,enter,wait"
  --stop-service-at-result)
expect_screen("Your time was kept" "A's stage")
expect_kept(1 "A's stage")
set(ini "")
if(EXISTS ${DIR}/game/gravelrunner.ini)
  file(READ ${DIR}/game/gravelrunner.ini ini)
endif()
if(ini MATCHES "name")
  message(FATAL_ERROR "the settings keep a login name with auto-login off:\n${ini}")
endif()
message("A's stage:\n${screen}")

run_sim("${to_list_b},wait")
expect_screen("Online Rally[ \n]+Name +Creator.*Autumn Sprint" "B at the list")
expect_kept(1 "B at the list")
expect_sql("${received}" "" "B at the list")
expect_sql("${times}" "" "B at the list")

run_sim("${to_list_a},wait")
expect_screen("Online Rally[ \n]+Name +Creator" "A at the list")
expect_kept(0 "A at the list")
expect_sql("${received}" "${USER_A}|1|stored\n" "A at the list")
expect_sql("${times}" "${USER_A}|1\n" "A at the list")
message("${screen}")
