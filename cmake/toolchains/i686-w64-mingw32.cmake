# Windows x86 (32-bit), cross-built with Debian's mingw-w64
# (g++-mingw-w64-i686): the build for the bench PCs, 32-bit Windows XP SP3
# and later. Its programs import only what Windows XP SP3 exports (see
# tests/windows/). Its tests run under Debian's 32-bit wine (wine32) where
# it is installed.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MORVANE_MINGW_TRIPLE i686-w64-mingw32)
set(MORVANE_WINDOWS_MAJOR 5)
set(MORVANE_WINDOWS_MINOR 1)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
