# Two players on one machine, auto-login off (the settings keep no name):
# player A drives stage 1 of Autumn Sprint while the service goes away and
# gives up at the prompt; the game is closed. Player B starts it in the same
# folder, logs in and opens the rally list: nothing of A's is sent under B,
# A's kept file stays. A starts it again and logs in: A's time is received
# and stored once, under A.
# SIM, DIR, USER_A, USER_B, PASSWORD.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
include(${CMAKE_CURRENT_LIST_DIR}/sim_steps.cmake)

# A manual login from "Online Rally", then its "OK": the rally list.
set(to_list_a "enter,text=${USER_A},enter,text=${PASSWORD},enter,wait,enter,wait,wait")
set(to_list_b "enter,text=${USER_B},enter,text=${PASSWORD},enter,wait,enter,wait,wait")
set(received "SELECT driver, stage_no, outcome FROM uploads_received WHERE rally_id = 1 ORDER BY driver, stage_no;")
set(times "SELECT driver, stage_no FROM stage_times WHERE rally_id = 1 AND driver IN ('${USER_A}', '${USER_B}');")

run_sim(${DIR} "${to_list_a},enter,wait,wait,enter,wait,enter,wait,wait,wait,wait,wait,down,enter,wait"
  --stop-service-at-result)
expect_screen("Your time was kept" "A's stage")
expect_kept(${DIR} 1 "A's stage")
set(ini "")
if(EXISTS ${DIR}/game/gravelrunner.ini)
  file(READ ${DIR}/game/gravelrunner.ini ini)
endif()
if(ini MATCHES "name")
  message(FATAL_ERROR "the settings keep a login name with auto-login off:\n${ini}")
endif()
message("A's stage:\n${screen}")

run_sim(${DIR} "${to_list_b},wait")
expect_screen("Online Rally[ \n]+Name +Creator.*Autumn Sprint" "B at the list")
expect_kept(${DIR} 1 "B at the list")
expect_sql(${DIR} "${received}" "" "B at the list")
expect_sql(${DIR} "${times}" "" "B at the list")

run_sim(${DIR} "${to_list_a},wait")
expect_screen("Online Rally[ \n]+Name +Creator" "A at the list")
expect_kept(${DIR} 0 "A at the list")
expect_sql(${DIR} "${received}" "${USER_A}|1|stored\n" "A at the list")
expect_sql(${DIR} "${times}" "${USER_A}|1\n" "A at the list")
message("${screen}")
