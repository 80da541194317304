cmake_minimum_required(VERSION 3.25)
# Checks the Windows programs of a build: each is a PE image of the build's
# processor and loads no DLL beyond those every Windows system has, so that
# it runs when copied alone to a machine.
#   cmake -DBIN=<folder> -DOBJDUMP=<objdump> -DFORMAT=<pei-i386|pei-x86-64> -P <this>
set(system_dlls
  kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll comdlg32.dll
  msvcrt.dll ntdll.dll ws2_32.dll comctl32.dll version.dll)

file(GLOB programs ${BIN}/*.exe ${BIN}/*.dll)
if(NOT programs)
  message(FATAL_ERROR "No Windows programs in ${BIN}: build first")
endif()

set(faults "")
foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${OBJDUMP} -p ${program}
                  OUTPUT_VARIABLE dump ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(APPEND faults "\n  ${name}: objdump failed: ${error}")
    continue()
  endif()
  if(NOT dump MATCHES "file format ${FORMAT}\n")
    string(APPEND faults "\n  ${name}: not a ${FORMAT} image")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import ${imports})
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower IN_LIST system_dlls)
      string(APPEND faults "\n  ${name}: loads ${dll}")
    endif()
  endforeach()
endforeach()

list(LENGTH programs count)
if(faults)
  message(FATAL_ERROR "Windows programs that need more than the system:${faults}")
endif()
message(STATUS "${count} Windows programs load system DLLs only")
