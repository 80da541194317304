cmake_minimum_required(VERSION 3.25)
# Runs the sample of INSTALL.txt ("Trying it without hardware") as a user
# would, in a fresh folder holding what the build ships: each of its
# morvane-cli lines must succeed, and the flash read back must be the
# sample image, whole (what its "fc /b" line compares).
#   cmake -DBUILD=<build folder> -DEMULATOR=<runner> -P <this>
string(RANDOM LENGTH 12 tag)
set(prefix ${BUILD}/sample-check-${tag})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --strip
                OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${err}")
endif()

file(STRINGS ${prefix}/INSTALL.txt lines)
set(in_sample OFF)
set(commands "")
set(compare "")
foreach(line ${lines})
  string(REGEX REPLACE "\r$" "" line "${line}")
  if(line STREQUAL "Trying it without hardware")
    set(in_sample ON)
  elseif(in_sample AND commands AND line MATCHES "^---")
    break()  # the next heading
  elseif(in_sample AND line MATCHES "^  morvane-cli (.*)$")
    list(APPEND commands "${CMAKE_MATCH_1}")
  elseif(in_sample AND line MATCHES "^  fc /b ([^ ]+) ([^ ]+)$")
    set(compare ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT commands OR NOT compare)
  message(FATAL_ERROR "INSTALL.txt has no sample to run (morvane-cli lines and an fc /b line)")
endif()

foreach(command ${commands})
  separate_arguments(args NATIVE_COMMAND "${command}")
  execute_process(COMMAND ${EMULATOR} ${prefix}/morvane-cli.exe ${args} WORKING_DIRECTORY ${prefix}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  message("> morvane-cli ${command}\n${out}${err}")
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${prefix})
    message(FATAL_ERROR "INSTALL.txt's \"morvane-cli ${command}\" ended with ${status}")
  endif()
endforeach()
list(GET compare 0 first)
list(GET compare 1 second)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${prefix}/${first} ${prefix}/${second}
                RESULT_VARIABLE differ)
file(SIZE ${prefix}/${first} size)
file(REMOVE_RECURSE ${prefix})
if(differ)
  message(FATAL_ERROR "${second}, read back, is not ${first}, the sample image")
endif()
message(STATUS "The sample wrote, read back and compared ${size} bytes")
