# CMake toolchain for the 32-bit Windows program, built on Linux.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PLANTRIX_MINGW_HOST i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
