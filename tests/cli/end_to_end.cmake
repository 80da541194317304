cmake_minimum_required(VERSION 3.25)
# The main job of morvane-cli end to end, as scripts/run does it, against the
# simulated chip: the link, the chip and the device shown; an erased flash
# that differs from the sample; the sample written with verify; then, in a
# new run that starts from the flash file, read back and compared byte for
# byte, and verified once more.
#   cmake -DCLI=<morvane-cli> [-DEMULATOR=<runner>] -DSAMPLE=<firmware.hex> -DWORK=<folder> -P <this>
# The commands run in a fresh folder under WORK and name their files
# relative to it, so that a Windows program under wine finds them as well.
string(RANDOM LENGTH 12 tag)
set(dir ${WORK}/run-${tag})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
file(COPY_FILE ${SAMPLE} ${dir}/sample.hex)
set(sim --adapter sim --sim FlashFile=flash.bin)

# Runs the program; `expected` is the exit status it must end with.
function(cli expected)
  execute_process(COMMAND ${EMULATOR} ${CLI} ${ARGN} WORKING_DIRECTORY ${dir}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REPLACE "\r\n" "\n" out "${out}")
  list(JOIN ARGN " " shown)
  message("$ morvane-cli ${shown}\n${out}${err}")
  if(NOT status STREQUAL "${expected}")
    message(FATAL_ERROR "exit status ${status}, not ${expected}")
  endif()
  string(REPLACE "\r\n" "\n" err "${err}")
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# The data (standard output) or the statuses (standard error) hold text.
function(expect text)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the output lacks \"${text}\"")
  endif()
endfunction()
function(expect_status text)
  string(FIND "${err}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the statuses lack \"${text}\"")
  endif()
endfunction()

cli(0 ${sim} info)
expect("Device:         SIM-512K\n")
cli(5 ${sim} verify sample.hex)
expect_status("FAILED!\nChip Addr : 00000000")
cli(0 ${sim} write sample.hex --verify)
expect_status("Downloading...\nWriting...\nDone\nVerifying...\nSUCCESS!\n")

cli(0 convert sample.hex sample.bin)
file(SIZE ${dir}/sample.bin size)
math(EXPR last "${size} - 1" OUTPUT_FORMAT HEXADECIMAL)
string(REPLACE "0x" "" last "${last}")
string(TOUPPER "${last}" last)
cli(0 ${sim} read readback.bin --dev-end ${last})
expect_status("Reading...\nSUCCESS!\nSaved ${size} bytes to readback.bin\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dir}/sample.bin ${dir}/readback.bin
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the flash read back differs from the sample")
endif()
cli(0 ${sim} verify sample.hex)
expect_status("Verifying...\nSUCCESS!\n")

file(REMOVE_RECURSE ${dir})
message("The flash holds the sample, byte for byte.")
