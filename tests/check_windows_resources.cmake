cmake_minimum_required(VERSION 3.25)
# Checks the resources of every program a Windows build ships (installed into
# a fresh folder), as the bytes of the file hold them:
# - the manifest: runs as the invoking user (which also ends file and
#   registry virtualisation), the supported systems from Vista to 11, DPI
#   awareness;
# - the version information: file and product version VERSION in the fixed
#   part and as text, the product name "Morvane", the program's own file name.
# (windows/resources_test.cpp has the system read the same under wine.)
#   cmake -DBUILD=<build folder> -DVERSION=<a.b.c.d> -P <this>

# Hexadecimal of a text as UTF-8 and as UTF-16LE (ASCII only).
function(hex_of text out8 out16)
  string(HEX "${text}" hex)
  set(${out8} "${hex}" PARENT_SCOPE)
  string(REGEX REPLACE "(..)" "\\100" wide "${hex}")
  set(${out16} "${wide}" PARENT_SCOPE)
endfunction()

# A 32-bit number as the file holds it (little-endian), in hexadecimal.
function(le32 value out)
  math(EXPR v "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" v "${v}")
  string(LENGTH "${v}" n)
  while(n LESS 8)
    set(v "0${v}")
    math(EXPR n "${n} + 1")
  endwhile()
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" v "${v}")
  string(TOLOWER "${v}" v)
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

string(REPLACE "." ";" numbers "${VERSION}")
list(GET numbers 0 v0)
list(GET numbers 1 v1)
list(GET numbers 2 v2)
list(GET numbers 3 v3)
le32("(${v0} << 16) | ${v1}" ms)
le32("(${v2} << 16) | ${v3}" ls)
# VS_FIXEDFILEINFO: signature, structure version, file version, product version.
set(fixed "bd04effe00000100${ms}${ls}${ms}${ls}")

set(manifest_texts
  [[level="asInvoker"]]
  "{e2011457-1546-43c5-a5fe-008deee3d3f0}"  # Vista
  "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"  # 7
  "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"  # 8
  "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"  # 8.1
  "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # 10 and 11
  ">true/pm</dpiAware>"
  ">PerMonitorV2,PerMonitor</dpiAwareness>")

string(RANDOM LENGTH 12 tag)
set(prefix ${BUILD}/resources-check-${tag})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --strip
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()
file(GLOB programs ${prefix}/*.exe)

set(faults "")
if(NOT programs)
  string(APPEND faults "\n  the build ships no program")
endif()
foreach(program ${programs})
  get_filename_component(name ${program} NAME)
  file(READ ${program} bytes HEX)
  foreach(text ${manifest_texts})
    hex_of("${text}" utf8 utf16)
    string(FIND "${bytes}" "${utf8}" at)
    if(at EQUAL -1)
      string(APPEND faults "\n  ${name}: its manifest lacks ${text}")
    endif()
  endforeach()
  string(FIND "${bytes}" "${fixed}" at)
  if(at EQUAL -1)
    string(APPEND faults "\n  ${name}: no version information with file and product version ${VERSION}")
  endif()
  # Each text of the version information: its key, the key's end and the
  # padding to a 32-bit boundary, the value and its end.
  foreach(pair "ProductName=Morvane" "FileVersion=${VERSION}" "ProductVersion=${VERSION}"
               "OriginalFilename=${name}")
    string(REGEX REPLACE "=.*" "" key "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" value "${pair}")
    hex_of("${key}" ignored key16)
    hex_of("${value}" ignored value16)
    if(NOT bytes MATCHES "${key16}0000(0000)?${value16}0000")
      string(APPEND faults "\n  ${name}: its version information does not give ${key} \"${value}\"")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${prefix})
if(faults)
  message(FATAL_ERROR "Programs without the resources Windows needs from them:${faults}")
endif()
list(LENGTH programs count)
message(STATUS "${count} shipped programs with their manifest and version ${VERSION}")
