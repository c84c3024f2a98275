# Cross-compiling for 64-bit Windows on Debian with mingw-w64.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt for Windows>
#
# The posix-threads variants of Debian's compilers are used: the plain
# x86_64-w64-mingw32-g++ is the win32-threads variant, whose C++ library has no
# std::mutex, std::thread or std::condition_variable, which the tool, its tests and
# Qt's test library need. Its runtime DLLs (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll) go with the program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVANE_MINGW_TRIPLET x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KORVANE_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVANE_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KORVANE_MINGW_TRIPLET}-windres)

# Libraries and headers only from the mingw-w64 tree (and the prefixes given, such as
# Qt's); programs (moc, rcc, uic of the cross-built Qt are Linux programs) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Static C and C++ runtimes would make the DLLs unnecessary, but Qt's own DLLs are built
# against the shared ones; one copy of each runtime in the process is the safe choice.

# Test programs run through Wine when a wine command is present; an emulator given on
# the command line takes its place (scripts/windows.sh gives scripts/wine_qtest.sh, which
# shows each test's report, and sets the environment the tests need).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KORVANE_WINE NAMES wine wine64)
  if(KORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE})
  endif()
endif()
