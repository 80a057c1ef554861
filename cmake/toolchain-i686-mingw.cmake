# The deliverables: PE32 DLLs for the 32-bit host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GRN_TRIPLE i686-w64-mingw32)
# The -posix variants give std::thread; -static below keeps winpthread out of the imports.
set(CMAKE_C_COMPILER ${GRN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GRN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GRN_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${GRN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
