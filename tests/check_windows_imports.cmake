cmake_minimum_required(VERSION 3.25)
# Checks the Windows programs of a build against the oldest Windows the build
# is for:
# - every program of the build (tests included) is a PE image of the build's
#   processor, loads no DLL beyond those every Windows system has, and says
#   in its header that it needs that Windows (operating-system and subsystem
#   version), which then is the version it checks before it loads it;
# - every program the build ships (installed into a fresh folder) imports
#   only functions that this Windows exports, by the table of exports and
#   the versions that introduced them (tests/windows/system_exports.txt).
#   cmake -DBIN=<folder> -DBUILD=<build folder> -DOBJDUMP=<objdump>
#         -DFORMAT=<pei-i386|pei-x86-64> -DEXPORTS=<table> -DSYSTEM=<version>
#         -DARCH=<x86|x64> -DHEADER_VERSION=<major.minor> -P <this>
set(system_dlls
  kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll comdlg32.dll comctl32.dll
  msvcrt.dll ntdll.dll ws2_32.dll version.dll psapi.dll)

# The table: for each DLL and function, whether SYSTEM on ARCH exports it.
file(STRINGS ${EXPORTS} rows REGEX "^[^#]")
set(known "")
foreach(row ${rows})
  string(REGEX REPLACE "#.*" "" row "${row}")
  string(REGEX MATCHALL "[^ \t]+" fields "${row}")
  list(LENGTH fields count)
  if(count LESS 3)
    continue()
  endif()
  list(GET fields 0 dll)
  list(GET fields 1 function)
  list(GET fields 2 since)
  set(only "")
  if(count GREATER 3)
    list(GET fields 3 only)
  endif()
  string(TOLOWER "${dll}" dll)
  set(key "${dll}!${function}")
  list(APPEND known "${key}")
  set(since_${key} "${since}")
  if((only STREQUAL "" OR only STREQUAL ARCH) AND since VERSION_LESS_EQUAL SYSTEM)
    set(exported_${key} ON)
  endif()
endforeach()

string(REPLACE "." ";" header_parts "${HEADER_VERSION}")
list(GET header_parts 0 header_major)
list(GET header_parts 1 header_minor)

# Lines of objdump -p: the format, the header versions, and each import as
# "dll!function".
function(read_program program out_format out_versions out_imports)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${program}: ${error}")
  endif()
  string(REGEX MATCH "file format ([^\n]+)" ignored "${dump}")
  set(${out_format} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(versions "")
  foreach(field MajorOSystemVersion MinorOSystemVersion MajorSubsystemVersion MinorSubsystemVersion)
    string(REGEX MATCH "${field}[ \t]+([0-9]+)" ignored "${dump}")
    list(APPEND versions "${CMAKE_MATCH_1}")
  endforeach()
  set(${out_versions} "${versions}" PARENT_SCOPE)
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(imports "")
  set(dll "")
  foreach(line ${lines})
    if(line MATCHES "^\tDLL Name: (.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
    elseif(line MATCHES "^[ \t]*$")
      set(dll "")
    elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+  ([^ ]+)")
      list(APPEND imports "${dll}!${CMAKE_MATCH_1}")
    elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +<none>|Ordinal")
      list(APPEND imports "${dll}!<ordinal>")
    endif()
  endforeach()
  set(${out_imports} "${imports}" PARENT_SCOPE)
endfunction()

set(faults "")

file(GLOB programs ${BIN}/*.exe)
if(NOT programs)
  message(FATAL_ERROR "No Windows programs in ${BIN}: build first")
endif()
foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  read_program(${program} format versions imports)
  if(NOT format STREQUAL FORMAT)
    string(APPEND faults "\n  ${name}: a ${format} image, not ${FORMAT}")
  endif()
  if(NOT versions STREQUAL "${header_major};${header_minor};${header_major};${header_minor}")
    string(APPEND faults "\n  ${name}: its header's system and subsystem versions are [${versions}], "
                         "not ${HEADER_VERSION} twice")
  endif()
  set(dlls "")
  foreach(import ${imports})
    string(REGEX REPLACE "!.*" "" dll "${import}")
    list(APPEND dlls ${dll})
  endforeach()
  list(REMOVE_DUPLICATES dlls)
  foreach(dll ${dlls})
    if(NOT dll IN_LIST system_dlls)
      string(APPEND faults "\n  ${name}: loads ${dll}, which Windows does not have")
    endif()
  endforeach()
endforeach()

# What the build ships, as it ships it.
string(RANDOM LENGTH 12 tag)
set(prefix ${BUILD}/imports-check-${tag})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --strip
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()
file(GLOB shipped ${prefix}/*.exe)
if(NOT shipped)
  string(APPEND faults "\n  the build ships no program")
endif()
set(count 0)
foreach(program ${shipped})
  get_filename_component(name ${program} NAME)
  read_program(${program} format versions imports)
  list(LENGTH imports n)
  math(EXPR count "${count} + ${n}")
  foreach(import ${imports})
    if(NOT import IN_LIST known)
      string(APPEND faults "\n  ${name} imports ${import}, which tests/windows/system_exports.txt does not "
                           "know: add it with the Windows version that introduced it")
    elseif(NOT exported_${import})
      string(APPEND faults "\n  ${name} imports ${import}, which came with Windows ${since_${import}}: "
                           "Windows ${SYSTEM} (${ARCH}) does not have it; find it at run time")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${prefix})

if(faults)
  message(FATAL_ERROR "Windows programs that the build's oldest Windows would not run:${faults}")
endif()
list(LENGTH programs total)
list(LENGTH shipped nshipped)
message(STATUS "${total} Windows programs for Windows ${HEADER_VERSION} loading system DLLs only; "
               "the ${nshipped} shipped ones import ${count} functions, all exported by Windows ${SYSTEM} (${ARCH})")
