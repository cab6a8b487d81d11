# The systemd units as installed: the tree's units name /usr/bin/vlan-inventory
# and allow IP traffic to "localhost", so that systemd-analyze can check them
# as they stand; an install writes in the program's installed path and the
# build's switch address. Used by the install code of Packaging.cmake (so
# cmake --install and cpack stage the same text), and on its own:
#
#   cmake -DUNIT_SOURCE=file -DUNIT_OUTPUT=file -DBINDIR=/usr/bin
#         -DSWITCH_ADDRESS=10.0.0.5 -P cmake/SystemdUnits.cmake

# Writes SOURCE to OUTPUT with "=/usr/bin/" turned into "=BINDIR/" and the one
# "IPAddressAllow=localhost" line into the switch's address. A service whose
# allow list line is missing or doubled fails: it would let the unit talk to
# nothing, or to more than the switch.
function(vinv_stage_unit source output bindir address)
  file(READ "${source}" text)
  string(REPLACE "=/usr/bin/" "=${bindir}/" text "${text}")
  get_filename_component(name "${source}" NAME)
  if(name MATCHES "\\.service$")
    set(placeholder "\nIPAddressAllow=localhost\n")
    string(REGEX MATCHALL "\nIPAddressAllow=" allow_lines "\n${text}")
    string(FIND "${text}" "${placeholder}" at)
    list(LENGTH allow_lines allow_count)
    if(at LESS 0 OR NOT allow_count EQUAL 1)
      message(FATAL_ERROR "${source}: want exactly one IPAddressAllow= line, "
                          "'IPAddressAllow=localhost', for the install to put the switch address in")
    endif()
    string(REPLACE "${placeholder}" "\nIPAddressAllow=${address}\n" text "${text}")
  endif()
  file(WRITE "${output}" "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED UNIT_SOURCE)
  vinv_stage_unit("${UNIT_SOURCE}" "${UNIT_OUTPUT}" "${BINDIR}" "${SWITCH_ADDRESS}")
endif()
