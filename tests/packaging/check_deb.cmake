cmake_minimum_required(VERSION 3.25)
# Builds the Debian package and the source tarball with CPack, and checks
# the package as a packager would:
#  - its metadata (dpkg-deb --info): name, version, architecture, section,
#    the dependencies found from the shared libraries, the license named;
#  - its control files: the configuration as the one conffile, the postinst;
#  - its contents (dpkg-deb --contents): exactly the install's files, owned
#    by root, the launcher with mode 0750;
#  - unpacked into a scratch folder: the programs stripped, the man pages,
#    desktop entry and metainfo valid, the postinst giving the launcher to
#    the group lp (when run as root), and the unpacked morvane-cli telling
#    its version and license and writing the shipped sample firmware into the
#    simulated chip with verify.
# The source tarball holds the sources and the license, and no build folder.
#   cmake -DBUILD=<build folder> -DWORK=<scratch folder> -DVERSION=<version> -DSOURCE=<source folder> -P <this>
include(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)

string(RANDOM LENGTH 12 tag)
set(dir ${WORK}/package-${tag})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
set(faults "")

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb ${dir}/morvane_${VERSION}_${arch}.deb)
run(WHAT "cpack (DEB)" COMMAND cpack --config ${BUILD}/CPackConfig.cmake -G DEB -B ${dir})
if(NOT EXISTS ${deb})
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "No package ${deb}:${faults}")
endif()
file(SIZE ${deb} deb_size)

# The metadata.
run(WHAT "dpkg-deb --info" COMMAND dpkg-deb --info ${deb})
set(info "${out}")
foreach(field "Package: morvane" "Version: ${VERSION}" "Architecture: ${arch}" "Section: electronics"
              "Priority: optional" "Maintainer: The Morvane developers <"
              "GNU GPL, version 2 or later" " conffiles" " postinst")
  expect_in("${info}" "${field}" "dpkg-deb --info")
endforeach()
string(REGEX MATCH "\n Depends: ([^\n]*)" depends "${info}")
set(depends "${CMAKE_MATCH_1}")
foreach(library libc6 "libstdc\\+\\+6" libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6)
  if(NOT depends MATCHES "(^|, )${library}( |,|$)")
    string(APPEND faults "\n  Depends lacks ${library}: ${depends}")
  endif()
endforeach()

# The control files.
run(WHAT "dpkg-deb --control" COMMAND dpkg-deb --control ${deb} ${dir}/control)
file(READ ${dir}/control/conffiles conffiles)
if(NOT conffiles STREQUAL "/etc/morvane/Morvane.ini\n")
  string(APPEND faults "\n  conffiles holds \"${conffiles}\", not the configuration alone")
endif()
check_mode(${dir}/control/postinst 755)

# The contents: exactly the install's files, owned by root; the launcher
# only for its group (which the postinst sets).
run(WHAT "dpkg-deb --contents" COMMAND dpkg-deb --contents ${deb})
string(REGEX REPLACE "\n$" "" listing "${out}")
string(REPLACE "\n" ";" listing "${listing}")
set(packaged "")
foreach(line ${listing})
  if(NOT line MATCHES "^([-dl][rwxs-]+) ([^ ]+) +[0-9]+ [^ ]+ [^ ]+ \\./(.*)$")
    string(APPEND faults "\n  a line of dpkg-deb --contents not understood: ${line}")
    continue()
  endif()
  set(mode ${CMAKE_MATCH_1})
  set(owner ${CMAKE_MATCH_2})
  set(path ${CMAKE_MATCH_3})
  if(NOT owner STREQUAL "root/root")
    string(APPEND faults "\n  ${path} is owned by ${owner}")
  endif()
  if(path MATCHES "/$")
    continue()
  endif()
  list(APPEND packaged ${path})
  if(path STREQUAL "usr/bin/morvane-ports" AND NOT mode STREQUAL "-rwxr-x---")
    string(APPEND faults "\n  morvane-ports has mode ${mode}, not -rwxr-x---")
  endif()
endforeach()
list(SORT packaged)
set(expected ${morvane_installed_files})
list(SORT expected)
if(NOT packaged STREQUAL expected)
  string(APPEND faults "\n  packages [${packaged}],\n  not [${expected}]")
endif()

# Unpacked into a scratch folder.
set(root ${dir}/root)
run(WHAT "dpkg-deb -x" COMMAND dpkg-deb -x ${deb} ${root})
foreach(program morvane morvane-cli morvane-ports)
  execute_process(COMMAND file -b ${root}/usr/bin/${program} OUTPUT_VARIABLE kind)
  if(NOT kind MATCHES "ELF" OR kind MATCHES "not stripped|debug_info")
    string(APPEND faults "\n  ${program} is not a stripped program: ${kind}")
  endif()
endforeach()
check_validators(${root}/usr)
check_man_pages(${root}/usr/share/man/man1)

# The postinst, run on the unpacked tree as dpkg would run it there.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  run(WHAT "postinst configure" COMMAND sh ${dir}/control/postinst configure ENV DPKG_ROOT=${root})
  execute_process(COMMAND stat -c %G ${root}/usr/bin/morvane-ports OUTPUT_VARIABLE group
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT group STREQUAL "lp")
    string(APPEND faults "\n  after the postinst morvane-ports belongs to the group ${group}, not lp")
  endif()
  check_mode(${root}/usr/bin/morvane-ports 750)
else()
  message("Not root: the postinst's change of group is not tried.")
endif()

# The unpacked programs run: the version and license, and the main job on
# the simulated chip with the package's own configuration and sample.
set(cli ${root}/usr/bin/morvane-cli)
run(WHAT "morvane-cli --version" COMMAND ${cli} --version)
expect_in("${out}" "morvane-cli ${VERSION}\n" "morvane-cli --version")
expect_in("${out}" "License GPL-2.0-or-later" "morvane-cli --version")
run(WHAT "morvane-cli write"
    COMMAND ${cli} --config ${root}/etc/morvane/Morvane.ini --adapter sim --sim FlashFile=${dir}/flash.bin
            write ${root}/usr/share/morvane/firmware.hex
    ENV HOME=${dir}/home XDG_CONFIG_HOME= MORVANE_CONFIG=)
expect_in("${err}" "Downloading...\nWriting...\nDone\nVerifying...\nSUCCESS!\n" "morvane-cli write")
if(NOT EXISTS ${dir}/flash.bin)
  string(APPEND faults "\n  the simulated flash was not kept in ${dir}/flash.bin")
endif()

# The source tarball.
run(WHAT "cpack (source)" COMMAND cpack --config ${BUILD}/CPackSourceConfig.cmake -B ${dir}/source)
set(tarball ${dir}/source/morvane-${VERSION}.tar.gz)
if(EXISTS ${tarball})
  file(SIZE ${tarball} tarball_size)
  execute_process(COMMAND tar -tzf ${tarball} OUTPUT_VARIABLE sources)
  foreach(file LICENSE README.md CMakeLists.txt packaging/CMakeLists.txt config/Morvane.ini samples/firmware.hex)
    expect_in("${sources}" "morvane-${VERSION}/${file}\n" "the source tarball")
  endforeach()
  if(sources MATCHES "(^|\n)morvane-${VERSION}/(build|\\.git)/")
    string(APPEND faults "\n  the source tarball holds a build folder or .git")
  endif()
else()
  string(APPEND faults "\n  no source tarball ${tarball}")
endif()

file(REMOVE_RECURSE ${dir})
if(faults)
  message(FATAL_ERROR "The package is not right:${faults}")
endif()
message("morvane_${VERSION}_${arch}.deb: ${deb_size} bytes; morvane-${VERSION}.tar.gz: ${tarball_size} bytes")
