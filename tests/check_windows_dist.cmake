cmake_minimum_required(VERSION 3.25)
# Checks what a Windows build ships: installed into a fresh folder, it is
# exactly morvane.exe with Morvane.html, morvane-cli.exe, Morvane.ini,
# INSTALL.txt, LICENSE.txt and the sample firmware.hex, and ventrel.sys in
# the 32-bit build; the texts have the line ends of Windows text and name
# no adapter that Windows does not have.
#   cmake -DBUILD=<build folder> -DDRIVER=<ON|OFF> -P <this>
string(RANDOM LENGTH 12 tag)
set(prefix ${BUILD}/dist-check-${tag})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "cmake --install failed:\n${out}${err}")
endif()
file(GLOB_RECURSE shipped RELATIVE ${prefix} ${prefix}/*)
list(SORT shipped)
set(expected INSTALL.txt LICENSE.txt Morvane.html Morvane.ini firmware.hex morvane-cli.exe morvane.exe)
if(DRIVER)
  list(APPEND expected ventrel.sys)
endif()
list(SORT expected)
set(faults "")
if(NOT shipped STREQUAL expected)
  string(APPEND faults "\n  ships [${shipped}], not [${expected}]")
endif()
foreach(text INSTALL.txt LICENSE.txt Morvane.ini)
  if(EXISTS ${prefix}/${text})
    file(READ ${prefix}/${text} contents HEX)
    # A line feed (0a) not after a carriage return (0d).
    string(REGEX MATCH "^(..)*([^0].|.[^d])0a" bare "${contents}")
    if(bare OR contents MATCHES "^0a")
      string(APPEND faults "\n  ${text} has lines that do not end in CR LF")
    endif()
    file(READ ${prefix}/${text} contents)
    if(contents MATCHES "ppdev")
      string(APPEND faults "\n  ${text} names ppdev, an adapter of Linux")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
if(faults)
  message(FATAL_ERROR "What the build ships is not right:${faults}")
endif()
