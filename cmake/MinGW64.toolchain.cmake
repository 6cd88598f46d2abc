# Cross-builds 64-bit Windows binaries on Debian with MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need). The binaries link the GCC and C++ runtimes statically, so they
# import only Windows system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VNX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VNX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VNX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${VNX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VNX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package (and its native juceaide) comes from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
list(APPEND CMAKE_PREFIX_PATH /usr/lib/x86_64-linux-gnu/cmake)
