# Windows x86 (32-bit), cross-built with Debian's mingw-w64
# (g++-mingw-w64-i686). The program that drives the ports through Ventrel is
# a 32-bit one. Its tests are built but not run here: 32-bit Windows
# programs need Debian's 32-bit wine (wine32, an i386 package), which the
# build machines do not have.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MORVANE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
