# The systemd units as installed: the tree's units name /usr/bin/vlan-inventory
# and allow IP traffic to "localhost", so that systemd-analyze can check them
# as they stand; an install writes in the program's installed path and the
# build's switch address. Used by the install code of Packaging.cmake (so
# cmake --install and cpack stage the same text), and on its own:
#
#   cmake -DUNIT_SOURCE=file -DUNIT_OUTPUT=file -DBINDIR=/usr/bin
#         -DSWITCH_ADDRESS=10.0.0.5 [-DSSH_LINES=systemd/ssh-login.conf]
#         -P cmake/SystemdUnits.cmake

# Writes SOURCE to OUTPUT with the programs' /usr/bin/ path turned into
# BINDIR's, and the one "IPAddressAllow=localhost" line of a service into the
# switch's address. A service whose allow list line is missing or doubled
# fails: it would let the unit talk to nothing, or to more than the switch.
# With no address (a template, whose instances get theirs from drop-ins) the
# service must have no allow list line at all.
#
# An SSH build passes its lines (systemd/ssh-login.conf) as a fifth argument:
# a service that reaches a switch gets them at the end of its [Service]
# section, which must be its last; the page's units, offline, get none.
function(vinv_stage_unit source output bindir address)
  set(ssh_lines "")
  if(ARGC GREATER 4)
    set(ssh_lines "${ARGV4}")
  endif()
  file(READ "${source}" text)
  string(REPLACE "/usr/bin/vlan-inventory" "${bindir}/vlan-inventory" text "${text}")
  get_filename_component(name "${source}" NAME)
  if(name MATCHES "\\.service$")
    set(placeholder "\nIPAddressAllow=localhost\n")
    # systemd takes blanks before a key and around its "=".
    string(REGEX MATCHALL "\n[ \t]*IPAddressAllow[ \t]*=" allow_lines "\n${text}")
    string(FIND "${text}" "${placeholder}" at)
    list(LENGTH allow_lines allow_count)
    string(FIND "\n${text}" "\nPrivateNetwork=yes\n" offline)
    if(offline GREATER_EQUAL 0)
      # A unit without network (the page's) reaches no switch at all.
      if(NOT allow_count EQUAL 0)
        message(FATAL_ERROR "${source}: a unit with PrivateNetwork=yes reaches no switch, "
                            "it takes no IPAddressAllow= line")
      endif()
    elseif(address STREQUAL "")
      if(NOT allow_count EQUAL 0)
        message(FATAL_ERROR "${source}: a template takes its IPAddressAllow= from drop-ins, "
                            "not a line of its own")
      endif()
    elseif(at LESS 0 OR NOT allow_count EQUAL 1)
      message(FATAL_ERROR "${source}: want exactly one IPAddressAllow= line, "
                          "'IPAddressAllow=localhost', for the install to put the switch address in")
    else()
      string(REPLACE "${placeholder}" "\nIPAddressAllow=${address}\n" text "${text}")
    endif()
    if(offline LESS 0 AND NOT ssh_lines STREQUAL "")
      string(REGEX MATCHALL "\n\\[[^]\n]*\\]" sections "\n${text}")
      list(POP_BACK sections last)
      if(NOT last STREQUAL "\n[Service]")
        message(FATAL_ERROR "${source}: the SSH lines go at the end of the [Service] section, "
                            "which must be the last one")
      endif()
      file(READ "${ssh_lines}" lines)
      string(REGEX REPLACE "\n+$" "" text "${text}")
      string(APPEND text "\n\n${lines}")
    endif()
  endif()
  file(WRITE "${output}" "${text}")
endfunction()

# At install time: stages each of the unit files after unit_dir and installs
# it there. One staging folder per destination, under stage_base: installs
# into two places at once (the test suite does that) must not write each
# other's files.
# ssh_lines: an SSH build's systemd/ssh-login.conf, else "".
function(vinv_install_units stage_base unit_dir bindir address ssh_lines)
  string(MD5 dest "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
  set(stage "${stage_base}/${dest}")
  file(MAKE_DIRECTORY "${stage}")
  set(staged)
  foreach(source IN LISTS ARGN)
    get_filename_component(name "${source}" NAME)
    vinv_stage_unit("${source}" "${stage}/${name}" "${bindir}" "${address}" "${ssh_lines}")
    list(APPEND staged "${stage}/${name}")
  endforeach()
  file(INSTALL ${staged} DESTINATION "${unit_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED UNIT_SOURCE)
  vinv_stage_unit("${UNIT_SOURCE}" "${UNIT_OUTPUT}" "${BINDIR}" "${SWITCH_ADDRESS}" "${SSH_LINES}")
endif()
