# Practice as a player over a car list of the player's own (comments, ";"
# inside quoted values, a key the INI reader would not take, CRLF line ends):
# the first start only lays out the game folder; the second installs the
# Xsara into slot 5 and drives; the third start, with "restore" on, must give
# the host back its own files: the car list byte for byte, the physics
# archive, and a "Physics" folder with no file in it (the host then reads its
# archive). The digests are printed.
file(REMOVE_RECURSE ${DIR})
set(game ${DIR}/game)
file(MAKE_DIRECTORY ${game}/cars)
# The list with slot 5 pointed at `model` (STOCK5 for the player's own).
# CMake's file(READ) drops carriage returns, so lists are compared by digest.
function(car_list out model file)
  set(text "; the player's car list\r\n")
  foreach(slot 0 1 2 3 4 5 6 7)
    set(m "STOCK${slot}")
    set(f "stock")
    if(slot EQUAL 5)
      set(m "${model}")
      set(f "${file}")
    endif()
    string(APPEND text "[Car0${slot}]\r\n"
      "CarName=\"Car ${slot}; the player's name\"\r\n"
      "Odd-Key = kept ; a comment\r\n"
      "FileName=\"Cars\\${m}\\${f}.sgc\"\r\n"
      "IniFile=\"Cars\\${m}\\${f}.ini\"\r\n"
      "ShaderFile=\"Cars\\${m}\\${f}_shaders.ini\"\r\n"
      "ShaderSettings=\"Cars\\${m}\\${f}_shader_settings\"\r\n"
      "TexturePath=\"Cars\\${m}\\Textures\\\"\r\n\r\n")
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()
car_list(${game}/cars/cars.ini STOCK5 stock)
car_list(${DIR}/original.ini STOCK5 stock)
car_list(${DIR}/xsara.ini XSARA xsara)
file(MD5 ${DIR}/original.ini list_original)
file(MD5 ${DIR}/xsara.ini list_xsara)

function(start keys)
  execute_process(COMMAND ${SIM} --dir ${DIR} --keys ${keys} --screen ${DIR}/screen.txt
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grn_sim failed (${rc}):\n${out}${err}")
  endif()
endfunction()

function(physics_files out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${game}/Physics/*)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

start(idle)
file(MD5 ${game}/cars/cars.ini list_before)
file(MD5 ${game}/Physics.rbz rbz_before)
physics_files(folder_before)
if(folder_before)
  message(FATAL_ERROR "the fresh game folder has physics files: ${folder_before}")
endif()

start("idle,down,down,enter,idle,enter,idle")
file(READ ${DIR}/screen.txt screen)
if(NOT screen MATCHES "last stage: map 20, finish [0-9.]+ s")
  message(FATAL_ERROR "the practice stage was not driven:\n${screen}")
endif()
file(MD5 ${game}/cars/cars.ini list_installed)
file(MD5 ${game}/Physics.rbz rbz_installed)
if(NOT list_installed STREQUAL list_xsara)
  file(READ ${game}/cars/cars.ini installed)
  message(FATAL_ERROR "slot 5 is not the Xsara, or more than its five lines changed:\n${installed}")
endif()
if(NOT EXISTS ${game}/Physics/s_i2003/common.lsp OR rbz_installed STREQUAL rbz_before)
  message(FATAL_ERROR "the Xsara's physics are not installed into slot 5")
endif()

start(idle)
file(MD5 ${game}/cars/cars.ini list_after)
file(MD5 ${game}/Physics.rbz rbz_after)
physics_files(folder_after)
message("cars\\cars.ini  before ${list_before}  installed ${list_installed}  restored ${list_after}")
message("Physics.rbz    before ${rbz_before}  installed ${rbz_installed}  restored ${rbz_after}")
message("Physics\\ files before [${folder_before}]  restored [${folder_after}]")
if(NOT list_before STREQUAL list_original OR NOT list_after STREQUAL list_original)
  file(READ ${game}/cars/cars.ini after)
  message(FATAL_ERROR "the car list is not the player's own after the restore:\n${after}")
endif()
if(NOT rbz_after STREQUAL rbz_before)
  message(FATAL_ERROR "Physics.rbz is not the host's own after the restore")
endif()
if(folder_after)
  message(FATAL_ERROR "the host's Physics folder still holds installed files: ${folder_after}")
endif()
foreach(backup Physics.rbz.grnbak cars/cars.ini.grnbak Physics.grnbak)
  if(EXISTS ${game}/${backup})
    message(FATAL_ERROR "${backup} is still there after the restore")
  endif()
endforeach()
