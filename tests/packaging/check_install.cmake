cmake_minimum_required(VERSION 3.25)
# Checks a Linux install: `cmake --install` into a fresh prefix gives exactly
# the files of the Filesystem Hierarchy Standard layout, the desktop entry
# and the AppStream metainfo pass their validators, the man pages render
# without a warning, the launcher's mode is 0750, and the installed
# morvane-cli uses the install's system-wide configuration and its help.
#   cmake -DBUILD=<build folder> -DWORK=<scratch folder> -P <this>
include(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)

string(RANDOM LENGTH 12 tag)
set(dir ${WORK}/install-${tag})
set(prefix ${dir}/prefix)
file(REMOVE_RECURSE ${dir})
set(faults "")

run(WHAT "cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
if(faults)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "The install failed:${faults}")
endif()

# Exactly the files of the layout, the configuration in <prefix>/etc.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
set(expected ${morvane_installed_files})
list(TRANSFORM expected REPLACE "^usr/" "")
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(APPEND faults "\n  installs [${installed}],\n  not [${expected}]")
endif()

check_mode(${prefix}/bin/morvane-ports 750)
check_validators(${prefix})
check_man_pages(${prefix}/share/man/man1)

# The installed program, with a home of its own, finds the install's
# system-wide file, and its own changes would go to the user's file.
run(WHAT "morvane-cli config" COMMAND ${prefix}/bin/morvane-cli config
    ENV HOME=${dir}/home XDG_CONFIG_HOME= MORVANE_CONFIG=)
expect_in("${out}" "Configuration file: ${prefix}/etc/morvane/Morvane.ini\n" "morvane-cli config")
expect_in("${out}" "Changes go to:      ${dir}/home/.config/morvane/Morvane.ini" "morvane-cli config")

file(REMOVE_RECURSE ${dir})
if(faults)
  message(FATAL_ERROR "The install is not right:${faults}")
endif()
message("Installed into a fresh prefix: ${installed}")
