# The fleet's systemd templates, vlan-inventory@.service and
# vlan-inventory@.timer, for a build with SWITCH_ADDRESSES; a build without
# installs the single unit pair only, as it always has. Included from
# Packaging.cmake after the single units.
#
# The template's sandbox is the [Service] section of vlan-inventory.service,
# taken from it here at configure time, so the two cannot drift apart; only
# the program and the allow list are the instance's own. systemd takes no
# specifier in IPAddressAllow=, so each address of the build gets a drop-in,
# vlan-inventory@ADDRESS.service.d/switch-address.conf, that allows its
# instance that one address.
if(NOT SWITCH_ADDRESSES)
  return()
endif()
set(_vinv_units_in "${PROJECT_SOURCE_DIR}/systemd")
set(_vinv_fleet_stage "${CMAKE_CURRENT_BINARY_DIR}/systemd-fleet")
file(REMOVE_RECURSE "${_vinv_fleet_stage}")
file(MAKE_DIRECTORY "${_vinv_fleet_stage}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_vinv_units_in}/vlan-inventory.service" "${_vinv_units_in}/vlan-inventory@.service.in")

file(READ "${_vinv_units_in}/vlan-inventory.service" _vinv_unit)
string(FIND "${_vinv_unit}" "\n[Service]\n" _vinv_at)
if(_vinv_at EQUAL -1)
  message(FATAL_ERROR "systemd/vlan-inventory.service has no [Service] section for the fleet's template")
endif()
math(EXPR _vinv_at "${_vinv_at} + 11")
string(SUBSTRING "${_vinv_unit}" ${_vinv_at} -1 _vinv_body)
string(FIND "${_vinv_body}" "\n[" _vinv_end)
if(NOT _vinv_end EQUAL -1)
  string(SUBSTRING "${_vinv_body}" 0 ${_vinv_end} _vinv_body)
endif()
string(REGEX REPLACE "(^|\n)(ExecStart|IPAddressAllow)=[^\n]*" "" VINV_SERVICE_BODY "${_vinv_body}")
string(REGEX REPLACE "^\n+" "" VINV_SERVICE_BODY "${VINV_SERVICE_BODY}")
configure_file("${_vinv_units_in}/vlan-inventory@.service.in" "${_vinv_fleet_stage}/vlan-inventory@.service"
               @ONLY)
configure_file("${_vinv_units_in}/vlan-inventory@.timer" "${_vinv_fleet_stage}/vlan-inventory@.timer"
               COPYONLY)

# Each address's timer is also a link to the template: deb-systemd-helper
# reads the unit file of the very name it is given, so only with one can the
# maintainer scripts record, and the purge remove, the links an administrator
# makes by enabling the instance.
set(_vinv_dropin_dirs "")
set(_vinv_timer_links "")
foreach(_vinv_address IN LISTS SWITCH_ADDRESSES)
  set(_vinv_dir "${_vinv_fleet_stage}/vlan-inventory@${_vinv_address}.service.d")
  file(WRITE "${_vinv_dir}/switch-address.conf"
       "# Written by configure for SWITCH_ADDRESSES: the one address this instance reaches.\n"
       "[Service]\nIPAddressAllow=${_vinv_address}\n")
  list(APPEND _vinv_dropin_dirs "${_vinv_dir}")
  set(_vinv_link "${_vinv_fleet_stage}/vlan-inventory@${_vinv_address}.timer")
  file(CREATE_LINK "vlan-inventory@.timer" "${_vinv_link}" SYMBOLIC)
  list(APPEND _vinv_timer_links "${_vinv_link}")
endforeach()

# As with the single units, the program's path follows the prefix; here it
# is also an argument of the check before the start. The lists go in as
# bracket arguments, which CMake reads without looking for variables in
# them: ten thousand paths are more than its variable parser takes.
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/SystemdUnits.cmake\")
  set(_vinv_unit_dir \"\${CMAKE_INSTALL_PREFIX}/${VLAN_INVENTORY_UNIT_DIR}\")
  vinv_install_units(\"${_vinv_fleet_stage}-staged\" \"\${_vinv_unit_dir}\"
                     \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" \"\"
                     \"${VINV_UNIT_SSH_LINES}\"
                     \"${_vinv_fleet_stage}/vlan-inventory@.service\"
                     \"${_vinv_fleet_stage}/vlan-inventory@.timer\")
  set(_vinv_timer_links [==[${_vinv_timer_links}]==])
  set(_vinv_dropin_dirs [==[${_vinv_dropin_dirs}]==])
  file(INSTALL \${_vinv_timer_links} DESTINATION \"\${_vinv_unit_dir}\")
  foreach(_vinv_dir IN LISTS _vinv_dropin_dirs)
    file(INSTALL \"\${_vinv_dir}\" DESTINATION \"\${_vinv_unit_dir}\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
")
