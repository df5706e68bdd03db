# CMake toolchain for the 64-bit Windows program, built on Linux (the
# fallback of the windows-exe check where the kernel runs no 32-bit program).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(PLANTRIX_MINGW_HOST x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
