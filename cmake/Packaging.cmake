# Install layout and the Debian package. Included last from the top-level
# CMakeLists.txt, so the targets vlan-inventory and switch-sim exist here.
include(GNUInstallDirs)

set(VLAN_INVENTORY_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/vlan-inventory")
set(VLAN_INVENTORY_UNIT_DIR "lib/systemd/system")

# The tool, and in a fleet build (SWITCH_ADDRESSES) one symbolic link to it
# per switch, vlan-inventory-ADDRESS, made in the build tree by
# src/CMakeLists.txt and installed as links: the one program carries the
# capability, and the name it is started under picks the switch.
install(TARGETS vlan-inventory RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
set(_vinv_program_links ${SWITCH_ADDRESSES})
list(TRANSFORM _vinv_program_links PREPEND "${PROJECT_BINARY_DIR}/src/vlan-inventory-")
if(_vinv_program_links)
  install(FILES ${_vinv_program_links} DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
# The fleet's status from the kept records; it reads files only, so it gets
# no capability.
install(TARGETS vlan-inventory-status RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The simulator is shipped for trying the tool out; its build name is too
# generic for /usr/bin.
install(PROGRAMS "$<TARGET_FILE:switch-sim>"
        DESTINATION "${CMAKE_INSTALL_BINDIR}"
        RENAME vlan-inventory-switch-sim)
# install(PROGRAMS) is never stripped, unlike install(TARGETS), and plain
# strip keeps the .comment section that dh_strip drops; under
# cmake --install --strip and CPACK_STRIP_FILES strip both as dh_strip does.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(_vinv_program vlan-inventory vlan-inventory-status vlan-inventory-switch-sim)
        execute_process(
          COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${_vinv_program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ")
endif()
# `sudo cmake --install` does what the package's postinst does, after the
# strip above (a stripped file is a new one, without it): the echo probe
# needs an ICMP socket, and a file capability gives every user that right for
# this one program. Staging into DESTDIR (cpack, a distribution's build)
# leaves it to the package, whose archive would not keep it anyway.
list(LENGTH SWITCH_ADDRESSES _vinv_fleet_size)
set(_vinv_fleet_too "")
if(_vinv_fleet_size GREATER 0)
  set(_vinv_fleet_too " (and so each of its ${_vinv_fleet_size} links vlan-inventory-ADDRESS)")
endif()
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(_vinv_setcap setcap PATHS /usr/sbin /sbin NO_CACHE)
    set(_vinv_bin \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    if(NOT _vinv_setcap)
      message(WARNING \"setcap not found (Debian package libcap2-bin): \${_vinv_bin}/vlan-inventory\"
                      \"${_vinv_fleet_too} has no cap_net_raw, so only root can run it\")
    endif()
    set(_vinv_tool \"\${_vinv_bin}/vlan-inventory\")
    if(_vinv_setcap)
      execute_process(COMMAND \"\${_vinv_setcap}\" cap_net_raw+ep \"\${_vinv_tool}\"
                      RESULT_VARIABLE _vinv_rc ERROR_VARIABLE _vinv_err
                      ERROR_STRIP_TRAILING_WHITESPACE)
      if(_vinv_rc EQUAL 0)
        message(STATUS \"Set cap_net_raw on \${_vinv_tool}${_vinv_fleet_too} (setcap): any user can run it\")
      else()
        message(WARNING \"setcap cap_net_raw+ep \${_vinv_tool} failed (\${_vinv_err}): \"
                        \"only root can run it${_vinv_fleet_too}\")
      endif()
    endif()
  endif()
")

# Debian wants man pages and the changelog gzip'd with -9n (no name or time
# stamp) so the package builds the same twice; man reads either form.
find_program(GZIP_PROGRAM gzip)
set(_vinv_gzipped)
function(vinv_install_gzipped source destination)
  get_filename_component(name "${source}" NAME)
  if(NOT GZIP_PROGRAM)
    install(FILES "${source}" DESTINATION "${destination}")
    return()
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}.gz")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/gzipped"
    COMMAND "${GZIP_PROGRAM}" -9n -c "${source}" > "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  install(FILES "${output}" DESTINATION "${destination}")
  set(_vinv_gzipped ${_vinv_gzipped} "${output}" PARENT_SCOPE)
endfunction()

vinv_install_gzipped("${PROJECT_SOURCE_DIR}/man/vlan-inventory.1" "${CMAKE_INSTALL_MANDIR}/man1")
# Each fleet program is the tool for another switch: its man page is the
# tool's, by a link beside it.
if(SWITCH_ADDRESSES)
  set(_vinv_man_suffix "")
  if(GZIP_PROGRAM)
    set(_vinv_man_suffix ".gz")
  endif()
  set(_vinv_man_links "${CMAKE_CURRENT_BINARY_DIR}/man-links")
  file(REMOVE_RECURSE "${_vinv_man_links}")
  file(MAKE_DIRECTORY "${_vinv_man_links}")
  set(_vinv_links "")
  foreach(_vinv_address IN LISTS SWITCH_ADDRESSES)
    set(_vinv_link "${_vinv_man_links}/vlan-inventory-${_vinv_address}.1${_vinv_man_suffix}")
    file(CREATE_LINK "vlan-inventory.1${_vinv_man_suffix}" "${_vinv_link}" SYMBOLIC)
    list(APPEND _vinv_links "${_vinv_link}")
  endforeach()
  # One rule for all: ten thousand rules would each be a step of every install.
  install(FILES ${_vinv_links} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
vinv_install_gzipped("${PROJECT_SOURCE_DIR}/man/vlan-inventory-switch-sim.1" "${CMAKE_INSTALL_MANDIR}/man1")
vinv_install_gzipped("${PROJECT_SOURCE_DIR}/man/vlan-inventory-status.1" "${CMAKE_INSTALL_MANDIR}/man1")

# Prometheus alert rules on the metrics --save writes, for rule_files:.
install(FILES "${PROJECT_SOURCE_DIR}/prometheus/vlan-inventory-rules.yml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/vlan-inventory/prometheus")

# The changelog is the record of releases and names who made the latest;
# configuring fails when its top entry is not this version, so the two
# cannot drift apart.
include("${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake")
set(VLAN_INVENTORY_CHANGELOG "${PROJECT_SOURCE_DIR}/packaging/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VLAN_INVENTORY_CHANGELOG}")
vinv_read_changelog("${VLAN_INVENTORY_CHANGELOG}" "${PROJECT_NAME}" "${PROJECT_VERSION}"
                    _vinv_changelog_maintainer)
vinv_install_gzipped("${VLAN_INVENTORY_CHANGELOG}" "${VLAN_INVENTORY_DOC_DIR}")
if(_vinv_gzipped)
  add_custom_target(vlan-inventory-gzipped ALL DEPENDS ${_vinv_gzipped})
endif()
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${VLAN_INVENTORY_DOC_DIR}")

set(VLAN_INVENTORY_MAINTAINER "" CACHE STRING
    "Maintainer field of the Debian package, \"Name <user@host.domain>\"; empty: the trailer of the top entry of packaging/changelog")
if(VLAN_INVENTORY_MAINTAINER STREQUAL "")
  set(_vinv_maintainer "${_vinv_changelog_maintainer}")
else()
  set(_vinv_maintainer "${VLAN_INVENTORY_MAINTAINER}")
  vinv_check_maintainer("${_vinv_maintainer}" "VLAN_INVENTORY_MAINTAINER")
endif()

if(NOT EXISTS "${PROJECT_SOURCE_DIR}/README.md")
  message(WARNING "README.md is missing; the package will have no documentation besides the man page")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${VLAN_INVENTORY_DOC_DIR}" OPTIONAL)
# The guide the README links to, in a doc/ beside it so that its links hold
# where it is installed too.
file(GLOB _vinv_guide CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/doc/*.md")
install(FILES ${_vinv_guide} DESTINATION "${VLAN_INVENTORY_DOC_DIR}/doc")

# The units as the tree has them name /usr/bin/vlan-inventory and no switch
# (the page's units reach none);
# at install time the path follows the prefix (cmake --install's /usr/local,
# the package's /usr) and the service may reach only this build's
# SWITCH_ADDRESS (cmake/SystemdUnits.cmake).
# An SSH build's services also get the credential and host key lines of
# systemd/ssh-login.conf.
set(VINV_UNIT_SSH_LINES "")
if(SWITCH_TRANSPORT STREQUAL "ssh")
  set(VINV_UNIT_SSH_LINES "${PROJECT_SOURCE_DIR}/systemd/ssh-login.conf")
endif()
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/SystemdUnits.cmake\")
  vinv_install_units(\"${CMAKE_CURRENT_BINARY_DIR}/systemd-staged\"
                     \"\${CMAKE_INSTALL_PREFIX}/${VLAN_INVENTORY_UNIT_DIR}\"
                     \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" \"${SWITCH_ADDRESS}\"
                     \"${VINV_UNIT_SSH_LINES}\"
                     \"${PROJECT_SOURCE_DIR}/systemd/vlan-inventory.service\"
                     \"${PROJECT_SOURCE_DIR}/systemd/vlan-inventory.timer\"
                     \"${PROJECT_SOURCE_DIR}/systemd/vlan-inventory-page.service\"
                     \"${PROJECT_SOURCE_DIR}/systemd/vlan-inventory-page.timer\")
")

# The fleet's template units and the drop-ins of its addresses.
include("${CMAKE_CURRENT_LIST_DIR}/FleetUnits.cmake")

# The system user the units run as, made by systemd-sysusers (postinst; by
# hand after cmake --install, see the README).
install(FILES "${PROJECT_SOURCE_DIR}/packaging/vlan-inventory.sysusers"
        DESTINATION "lib/sysusers.d" RENAME vlan-inventory.conf)

# --- Debian package (cpack -G DEB in the build folder) ---
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vlan-inventory")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "vlan-inventory developers")
set(CPACK_PACKAGE_CONTACT "${_vinv_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_vinv_maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "VLAN inventory of one managed switch over its command line")
# A fleet build names its switches, the first 64 at most, then how many
# more; the words are wrapped once the text is whole, so no line runs past
# the 80 columns Debian allows a description line. Each line starts with a
# blank: the control file shows such lines as they stand.
set(_vinv_fleet_text "")
if(_vinv_fleet_size GREATER 0)
  if(_vinv_fleet_size EQUAL 1)
    set(_vinv_fleet_text "\n\nThe same program answers for 1 further switch, the one of\nSWITCH_ADDRESSES, under its own name vlan-inventory-ADDRESS: the package\nholds that name as a link to vlan-inventory, a man page link and a\ndrop-in that lets the switch's unit reach its address.\nThe build's switch:")
  else()
    set(_vinv_fleet_text "\n\nThe same program answers for ${_vinv_fleet_size} further switches, those of\nSWITCH_ADDRESSES, each under its own name vlan-inventory-ADDRESS: the\npackage holds, per switch, that name as a link to vlan-inventory, a man\npage link and a drop-in that lets the switch's unit reach its address.\nThe build's switches:")
  endif()
  list(SUBLIST SWITCH_ADDRESSES 0 64 _vinv_words)
  if(_vinv_fleet_size GREATER 64)
    math(EXPR _vinv_more "${_vinv_fleet_size} - 64")
    list(APPEND _vinv_words "and ${_vinv_more} more")
  endif()
  set(_vinv_line "")
  foreach(_vinv_word IN LISTS _vinv_words)
    string(LENGTH "${_vinv_line} ${_vinv_word}" _vinv_width)
    if(_vinv_width GREATER 72 AND NOT _vinv_line STREQUAL "")
      string(APPEND _vinv_fleet_text "\n${_vinv_line}")
      set(_vinv_line "")
    endif()
    string(APPEND _vinv_line " ${_vinv_word}")
  endforeach()
  string(APPEND _vinv_fleet_text "\n${_vinv_line}")
  string(APPEND _vinv_fleet_text
         "\nThe template units vlan-inventory@ADDRESS.service and .timer run them.")
endif()
# CPack indents the lines and turns the empty ones into the " ." of the
# control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"vlan-inventory checks that the switch answers one ICMP echo request,
connects to its command line on TCP port 23, pages through the VLAN
listing, queries each listed VLAN and writes a line-by-line report to
standard output. It reads no input. With --save DIR it also keeps a record
of each run in DIR: the report, the VLANs found, what changed since the
previous record and the run's metrics; the systemd units save to
/var/lib/vlan-inventory. --help and --version print the version and the
switch address it was built for.

This package is built for the switch at ${SWITCH_ADDRESS}; the address is
fixed at build time (CMake variable SWITCH_ADDRESS).${_vinv_fleet_text}

The package also ships vlan-inventory-status, which reads the kept records
and tells at a glance which switches failed, which are stale and what
changed, as a table or as one self-contained web page (--html);
vlan-inventory-switch-sim, a simulated switch for trying the tool out; a
systemd service and daily timer; and a service and timer that write the
page into the records folder every 15 minutes (none enabled).")

find_program(DPKG_PROGRAM dpkg)
if(DPKG_PROGRAM)
  execute_process(COMMAND "${DPKG_PROGRAM}" --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Depends come from dpkg-shlibdeps. CPack quietly leaves them out when it is
# missing, so the package-time check fails instead (cmake/PackageTools.cmake).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst runs systemd-sysusers; the alternatives are the ones
# dh_installsysusers puts in Depends.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers | systemd-sysusers")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackageTools.cmake")
if(SWITCH_ADDRESSES)
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebPostBuild.cmake")
endif()
# The package's programs, for dpkg-shlibdeps (PackageTools.cmake).
set(CPACK_VINV_PROGRAMS "${PROJECT_BINARY_DIR}/src/vlan-inventory"
    "${PROJECT_BINARY_DIR}/src/status/vlan-inventory-status" "${PROJECT_BINARY_DIR}/sim/switch-sim")
# setcap in postinst gives the echo probe its rights; without it only root
# (or a wide ping_group_range) can run the tool.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin")
# The fleet's template instances, for the maintainer scripts (which act on
# those with a link or a record only; packaging/postinst says why).
set(VINV_FLEET_TIMERS "")
set(VINV_FLEET_SERVICES "")
foreach(_vinv_address IN LISTS SWITCH_ADDRESSES)
  list(APPEND VINV_FLEET_TIMERS "vlan-inventory@${_vinv_address}.timer")
  list(APPEND VINV_FLEET_SERVICES "vlan-inventory@${_vinv_address}.service")
endforeach()
list(JOIN VINV_FLEET_TIMERS " " VINV_FLEET_TIMERS)
list(JOIN VINV_FLEET_SERVICES " " VINV_FLEET_SERVICES)
string(STRIP "${VINV_FLEET_SERVICES} ${VINV_FLEET_TIMERS}" VINV_FLEET_UNITS)
# An SSH build's postinst makes the folder of its host keys and credential.
set(VINV_SSH_ETC "")
if(SWITCH_TRANSPORT STREQUAL "ssh")
  set(VINV_SSH_ETC "/etc/vlan-inventory")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
foreach(_vinv_script IN ITEMS postinst prerm postrm)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/${_vinv_script}"
                 "${CMAKE_CURRENT_BINARY_DIR}/packaging/${_vinv_script}" @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_BINARY_DIR}/packaging/${_vinv_script}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)

include(CPack)
