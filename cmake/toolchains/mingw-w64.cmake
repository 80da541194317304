# What the two Windows toolchain files share: Debian's mingw-w64 compilers
# with the POSIX thread model (std::thread and std::mutex need it), the
# target's own headers and libraries only, and executables that need no DLL
# beyond those every Windows system has.
#
# The including file sets MORVANE_MINGW_TRIPLE, and MORVANE_WINDOWS_MAJOR and
# MORVANE_WINDOWS_MINOR: the oldest Windows its programs run on.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION ${MORVANE_WINDOWS_MAJOR}.${MORVANE_WINDOWS_MINOR})

set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MORVANE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MORVANE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${MORVANE_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The oldest Windows the programs run on, told twice: to the system headers,
# which then declare no call that came later (a program that used one
# without finding it at run time would not start there), and in each
# program's header, which that Windows checks before it loads the program.
math(EXPR morvane_winnt "(${MORVANE_WINDOWS_MAJOR} << 8) | ${MORVANE_WINDOWS_MINOR}"
     OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "0x0" morvane_winnt "${morvane_winnt}")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=${morvane_winnt} -DWINVER=${morvane_winnt}")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# The compiler's own run time (libstdc++, libgcc, winpthread) goes into each
# executable, so that a program copied alone to a Windows machine starts.
set(morvane_version_flags
    "-Wl,--major-os-version,${MORVANE_WINDOWS_MAJOR},--minor-os-version,${MORVANE_WINDOWS_MINOR}"
    "-Wl,--major-subsystem-version,${MORVANE_WINDOWS_MAJOR},--minor-subsystem-version,${MORVANE_WINDOWS_MINOR}")
string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT "-static" ${morvane_version_flags})
