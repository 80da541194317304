# Windows x86-64, cross-built with Debian's mingw-w64 (g++-mingw-w64-x86-64):
# 64-bit Windows 7 and later. Its programs import only what 64-bit Windows 7
# exports (see tests/windows/). The tests of this build run under wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(MORVANE_WINDOWS_MAJOR 6)
set(MORVANE_WINDOWS_MINOR 1)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
