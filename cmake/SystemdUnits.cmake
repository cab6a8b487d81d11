# The systemd units, written into the build's systemd/ folder at configure
# time: the single switch's service and timer as they stand in systemd/, and
# the fleet's templates, vlan-inventory@.service and vlan-inventory@.timer.
# The template's sandbox is the [Service] section of vlan-inventory.service,
# taken from it here, so the two cannot drift apart; each address of
# SWITCH_ADDRESSES gets a drop-in that allows its instance that one address.
# Sets VINV_UNIT_FILES (the unit files to install) and VINV_UNIT_DROPIN_DIRS.
set(_vinv_units_in "${PROJECT_SOURCE_DIR}/systemd")
set(VINV_UNIT_STAGE "${CMAKE_CURRENT_BINARY_DIR}/systemd")
file(REMOVE_RECURSE "${VINV_UNIT_STAGE}")
file(MAKE_DIRECTORY "${VINV_UNIT_STAGE}")

configure_file("${_vinv_units_in}/vlan-inventory.service" "${VINV_UNIT_STAGE}/vlan-inventory.service"
               COPYONLY)
file(READ "${VINV_UNIT_STAGE}/vlan-inventory.service" _vinv_unit)
string(FIND "${_vinv_unit}" "\n[Service]\n" _vinv_at)
if(_vinv_at EQUAL -1)
  message(FATAL_ERROR "systemd/vlan-inventory.service has no [Service] section for the template")
endif()
math(EXPR _vinv_at "${_vinv_at} + 11")
string(SUBSTRING "${_vinv_unit}" ${_vinv_at} -1 _vinv_body)
string(FIND "${_vinv_body}" "\n[" _vinv_end)
if(NOT _vinv_end EQUAL -1)
  string(SUBSTRING "${_vinv_body}" 0 ${_vinv_end} _vinv_body)
endif()
# The program and the address lists are the instance's own.
string(REGEX REPLACE "(^|\n)(ExecStart|IPAddressAllow|IPAddressDeny)=[^\n]*" "" VINV_SERVICE_BODY
       "${_vinv_body}")
string(REGEX REPLACE "^\n+" "" VINV_SERVICE_BODY "${VINV_SERVICE_BODY}")
configure_file("${_vinv_units_in}/vlan-inventory@.service.in" "${VINV_UNIT_STAGE}/vlan-inventory@.service"
               @ONLY)
foreach(_vinv_timer vlan-inventory.timer vlan-inventory@.timer)
  configure_file("${_vinv_units_in}/${_vinv_timer}" "${VINV_UNIT_STAGE}/${_vinv_timer}" COPYONLY)
endforeach()
# A build without SWITCH_ADDRESSES installs the single unit pair only, as it
# always has: the templates would have no program to run.
set(VINV_UNIT_FILES "${VINV_UNIT_STAGE}/vlan-inventory.service" "${VINV_UNIT_STAGE}/vlan-inventory.timer")
if(SWITCH_ADDRESSES)
  list(APPEND VINV_UNIT_FILES
       "${VINV_UNIT_STAGE}/vlan-inventory@.service" "${VINV_UNIT_STAGE}/vlan-inventory@.timer")
endif()

set(VINV_UNIT_DROPIN_DIRS "")
foreach(_vinv_address IN LISTS SWITCH_ADDRESSES)
  set(_vinv_dir "${VINV_UNIT_STAGE}/vlan-inventory@${_vinv_address}.service.d")
  file(WRITE "${_vinv_dir}/switch-address.conf"
       "# Written by configure for SWITCH_ADDRESSES: the one address this instance reaches.\n"
       "[Service]\nIPAddressAllow=${_vinv_address}\n")
  list(APPEND VINV_UNIT_DROPIN_DIRS "${_vinv_dir}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_vinv_units_in}/vlan-inventory@.service.in")
