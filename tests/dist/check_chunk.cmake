file(READ "${CHUNK}" header LIMIT 12 HEX)
if(NOT header STREQUAL "1b4c75615100010404040800")
  message(FATAL_ERROR "${CHUNK} starts with ${header}, not the i686 Lua 5.1 header 1b4c75615100010404040800")
endif()
