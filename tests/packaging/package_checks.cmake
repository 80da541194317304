# What the install and package checks share: the files a Linux install
# ships (as the Debian package holds them: under usr/, the configuration
# under etc/), and the checks of them.

set(morvane_installed_files
  etc/morvane/Morvane.ini
  usr/bin/morvane
  usr/bin/morvane-cli
  usr/bin/morvane-ports
  usr/share/applications/morvane.desktop
  usr/share/bash-completion/completions/morvane-cli
  usr/share/doc/morvane/copyright
  usr/share/doc/morvane/device-entries.md
  usr/share/doc/morvane/real-ports.md
  usr/share/icons/hicolor/scalable/apps/morvane.svg
  usr/share/man/man1/morvane-cli.1.gz
  usr/share/man/man1/morvane-ports.1.gz
  usr/share/man/man1/morvane.1.gz
  usr/share/metainfo/org.morvane.morvane.metainfo.xml
  usr/share/morvane/Morvane.html
  usr/share/morvane/firmware.hex
)

# Runs a command (with NAME=VALUE pairs in ENV); a failure is added to
# `faults`. Its output is left in `out` and `err`.
function(run)
  cmake_parse_arguments(R "" "WHAT" "COMMAND;ENV" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${R_ENV} ${R_COMMAND}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(faults "${faults}\n  ${R_WHAT} failed (${status}):\n${out}${err}" PARENT_SCOPE)
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_in text part what)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    set(faults "${faults}\n  ${what}: \"${part}\" not in:\n${text}" PARENT_SCOPE)
  endif()
endfunction()

# The file's permission bits, in octal as stat shows them.
function(check_mode file mode)
  execute_process(COMMAND stat -c %a ${file} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT found STREQUAL "${mode}")
    set(faults "${faults}\n  ${file} has mode ${found}, not ${mode}" PARENT_SCOPE)
  endif()
endfunction()

# desktop-file-validate and appstreamcli on what lies under <root>/share.
function(check_validators root)
  run(WHAT "desktop-file-validate" COMMAND desktop-file-validate ${root}/share/applications/morvane.desktop)
  if(NOT "${out}${err}" STREQUAL "")
    set(faults "${faults}\n  desktop-file-validate: ${out}${err}")
  endif()
  run(WHAT "appstreamcli validate"
      COMMAND appstreamcli validate --no-net ${root}/share/metainfo/org.morvane.morvane.metainfo.xml)
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

# Each man page renders without a warning, with its sections.
function(check_man_pages dir)
  foreach(page morvane-cli morvane morvane-ports)
    run(WHAT "man ${page}" COMMAND man --warnings -l ${dir}/${page}.1.gz ENV MANWIDTH=80 MAN_KEEP_FORMATTING=)
    if(NOT err STREQUAL "")
      set(faults "${faults}\n  man ${page} warns: ${err}")
    endif()
    foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES)
      expect_in("${out}" "\n${section}\n" "man ${page}")
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()
