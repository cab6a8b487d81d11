# The transport of the build and its settings. Each ends up in a C string
# literal of the program, so only plain values are taken: a user name of
# the usual characters, absolute paths of printable ASCII without quotes or
# backslashes.

set(SWITCH_TRANSPORT "telnet" CACHE STRING
    "How the switch's command line is reached: telnet or ssh")
set_property(CACHE SWITCH_TRANSPORT PROPERTY STRINGS telnet ssh)
if(NOT SWITCH_TRANSPORT MATCHES "^(telnet|ssh)$")
  message(FATAL_ERROR "SWITCH_TRANSPORT '${SWITCH_TRANSPORT}' is neither telnet nor ssh")
endif()

set(SWITCH_PORT "" CACHE STRING
    "TCP port of the switch's command line (empty: 23 for telnet, 22 for ssh)")
if(SWITCH_PORT STREQUAL "")
  if(SWITCH_TRANSPORT STREQUAL "ssh")
    set(VINV_SWITCH_PORT 22)
  else()
    set(VINV_SWITCH_PORT 23)
  endif()
elseif(SWITCH_PORT MATCHES "^[1-9][0-9]*$" AND SWITCH_PORT LESS_EQUAL 65535)
  set(VINV_SWITCH_PORT ${SWITCH_PORT})
else()
  message(FATAL_ERROR "SWITCH_PORT '${SWITCH_PORT}' is not a TCP port (1 to 65535, no leading zero)")
endif()

set(SWITCH_SSH_USER "" CACHE STRING "The user an ssh build logs in as (required for ssh)")
set(SWITCH_SSH_KNOWN_HOSTS "/etc/vlan-inventory/known_hosts" CACHE STRING
    "The switches' host keys, in OpenSSH's known_hosts format (ssh builds)")
set(SWITCH_SSH_CREDENTIALS "/etc/vlan-inventory" CACHE STRING
    "The folder of switch-ssh-key or switch-ssh-password, read when $CREDENTIALS_DIRECTORY has neither (ssh builds)")

# vinv_check_ssh_path(NAME): an absolute path of plain characters.
function(vinv_check_ssh_path name)
  set(value "${${name}}")
  if(NOT value MATCHES "^/" OR value MATCHES "[\"\\\\]" OR value MATCHES "[^ -~]")
    message(FATAL_ERROR "${name} '${value}' is not an absolute path without quotes, "
                        "backslashes or control characters")
  endif()
endfunction()

if(SWITCH_TRANSPORT STREQUAL "ssh")
  if(NOT SWITCH_SSH_USER MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.@-]*$")
    message(FATAL_ERROR "an ssh build needs SWITCH_SSH_USER, the user it logs in as "
                        "(letters, digits, '_', '.', '@', '-'); it is '${SWITCH_SSH_USER}'")
  endif()
  vinv_check_ssh_path(SWITCH_SSH_KNOWN_HOSTS)
  vinv_check_ssh_path(SWITCH_SSH_CREDENTIALS)
endif()
