# A kept stage time that the silent sends cannot deliver while the rally
# list loads. Stage 1 of Autumn Sprint is driven while the service goes away;
# the player gives up at the prompt and the game is closed. The game starts
# again with the service up, but the service drops the first two result
# uploads it is sent: the send after the login and the one before the list,
# each the kept time once. The list loads, and the rally is entered at stage 1,
# as the service has it. Start sends the kept time first: it is stored, and
# stage 1 is not driven again; the dialog shows stage 2, whose start drives
# it. The later starts drive with other generated times than the first, as a
# stage driven again would: the service would refuse such a time for stage 1.
# SIM, DIR, USER, PASSWORD.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/run/game)
file(WRITE ${DIR}/run/game/gravelrunner.ini "[login]\nauto=true\nname=${USER}\npass=${PASSWORD}\n")
include(${CMAKE_CURRENT_LIST_DIR}/sim_steps.cmake)

# Each screen checked also shows that the service never had to refuse a time
# it held already.
function(expect_step regex what)
  expect_screen("${regex}" "${what}")
  if(screen MATCHES "stored already|not stored")
    message(FATAL_ERROR "${what}: the screen tells of a refusal:\n${screen}")
  endif()
endfunction()

# Every upload the service answered as stored or as a repeat, in order, and
# the stage times it holds.
set(received "SELECT stage_no, outcome FROM uploads_received WHERE rally_id = 1 AND driver = '${USER}' ORDER BY rowid;")
set(times "SELECT stage_no, count(*) FROM stage_times WHERE rally_id = 1 AND driver = '${USER}' GROUP BY stage_no;")
# The automatic login, "Online Rally", Autumn Sprint from the list, its data:
# the rally's stage dialog.
set(to_dialog "wait,wait,enter,wait,enter,wait,wait,enter,wait")

run_sim(${DIR}/run "${to_dialog},enter,wait,wait,wait,wait,wait,down,enter,wait" --stop-service-at-result)
expect_step("Your time was kept" "stage 1 driven")
expect_kept(${DIR}/run 1 "stage 1 driven")
expect_sql(${DIR}/run "${times}" "" "stage 1 driven")
message("stage 1 driven:\n${screen}")

# Both silent sends dropped: the list still comes, without stage 1's time.
run_sim(${DIR}/run "${to_dialog}" --drop-uploads 2 --seed 2)
expect_step("Rally: Autumn Sprint[ \n]+Start stage 1:Kaihuavaara" "the rally entered")
expect_kept(${DIR}/run 1 "the rally entered")
expect_sql(${DIR}/run "${received}" "" "the rally entered")
expect_sql(${DIR}/run "${times}" "" "the rally entered")
message("the rally entered:\n${screen}")

# The start, in a copy of this state: the kept time stored, stage 2 shown.
file(COPY ${DIR}/run/ DESTINATION ${DIR}/shown)
run_sim(${DIR}/shown "${to_dialog},enter,wait,wait" --drop-uploads 2 --seed 2)
expect_step("Rally: Autumn Sprint[ \n]+Start stage 2:Falstone" "the start")
expect_kept(${DIR}/shown 0 "the start")
expect_sql(${DIR}/shown "${received}" "1|stored\n" "the start")
expect_sql(${DIR}/shown "${times}" "1|1\n" "the start")
message("the start:\n${screen}")

# The same start, then stage 2's: stage 2 driven and stored, stage 1 once.
run_sim(${DIR}/run "${to_dialog},enter,wait,wait,enter,wait,wait,wait,wait,wait" --drop-uploads 2 --seed 2)
expect_step("Rally Stage Results.*[*][0-9]+ +${USER} .*replay grn_Autumn_Sprint_st2_" "stage 2 driven")
expect_kept(${DIR}/run 0 "stage 2 driven")
expect_sql(${DIR}/run "${received}" "1|stored\n2|stored\n" "stage 2 driven")
expect_sql(${DIR}/run "${times}" "1|1\n2|1\n" "stage 2 driven")
message("stage 2 driven:\n${screen}")
