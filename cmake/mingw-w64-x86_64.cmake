# Cross-compiles for x86_64 Windows with Debian's MinGW-w64 (the POSIX-thread
# flavour, which has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KARVE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KARVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KARVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KARVE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KARVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of this build run here under Wine (ctest, and the tests' own
# runs); nothing is needed from it to build them.
find_program(KARVE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KARVE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KARVE_WINE})
endif()
