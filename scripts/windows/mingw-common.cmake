# What the two Windows toolchains share; each sets PLANTRIX_MINGW_HOST and
# CMAKE_SYSTEM_PROCESSOR, then includes this. MinGW-w64's "posix" compilers
# (the thread model Qt's MinGW build needs); Qt for Windows is found through
# CMAKE_PREFIX_PATH (scripts/windows/build.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PLANTRIX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLANTRIX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${PLANTRIX_MINGW_HOST}-windres)

# Libraries and headers come from the MinGW tree and the prefixes given;
# programs (moc, uic, rcc) run on this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PLANTRIX_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
