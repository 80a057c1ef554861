# cmake -DSRC=DIR -DOUT=DIR -DNAMES=a.lua|b.lua -DBUILD=N -P next_scripts.cmake
# The application's scripts as the next release has them: the same files,
# `buildver` raised to build N. Each is written only when it changed, so the
# chunk is compiled again only when a script did.
string(REPLACE "|" ";" names "${NAMES}")
set(raised FALSE)
foreach(name IN LISTS names)
  file(READ "${SRC}/${name}" text)
  string(REGEX REPLACE "(buildver = { maj = [0-9]+, min = [0-9]+, build = )[0-9]+( })" "\\1${BUILD}\\2" next "${text}")
  if(NOT next STREQUAL text)
    set(raised TRUE)
  endif()
  set(old "")
  if(EXISTS "${OUT}/${name}")
    file(READ "${OUT}/${name}" old)
  endif()
  if(NOT old STREQUAL next)
    file(WRITE "${OUT}/${name}" "${next}")
  endif()
endforeach()
if(NOT raised)
  message(FATAL_ERROR "no script defines buildver as { maj = X, min = Y, build = Z }: the next release's version cannot be set")
endif()
