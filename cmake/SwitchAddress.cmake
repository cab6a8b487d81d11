# The switch address is a constant of the build, and the program reads it
# numerically: only a canonical dotted quad is accepted, so the text in the
# build, in the report and in the unit is the address the packets go to
# (a resolver would read 010 as octal 8, and 300.1.1.1 as a host name).
#
# include() it for vinv_check_switch_address(); or run it as a script,
# cmake -DCHECK_ADDRESS=TEXT -P SwitchAddress.cmake, which prints
# "address ok: TEXT" or fails with the same message configure gives.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # empty list elements count
endif()

set(VINV_ADDRESS_FORM "four decimal numbers 0-255 joined by dots, without leading zeros, e.g. 10.0.0.5")

# Sets ${out} to why `text` is no canonical dotted quad, or to "" when it is one.
function(vinv_address_problem text out)
  set(why "")
  if(text STREQUAL "")
    set(why "it is empty")
  elseif(NOT text MATCHES "^[0-9.]+$")
    set(why "it holds other characters than digits and dots")
  else()
    string(REPLACE "." ";" parts "${text}")
    list(LENGTH parts count)
    if(NOT count EQUAL 4)
      set(why "it has ${count} parts, not 4")
    else()
      foreach(part IN LISTS parts)
        if(part STREQUAL "")
          set(why "a part is empty")
        elseif(part MATCHES "^0[0-9]")
          set(why "part '${part}' has a leading zero")
        elseif(part MATCHES "^[0-9][0-9][0-9][0-9]" OR part GREATER 255)
          set(why "part '${part}' is above 255")
        endif()
        if(NOT why STREQUAL "")
          break()
        endif()
      endforeach()
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# Fails configure unless `text` (the value of cache variable `name`) is a
# canonical dotted quad.
function(vinv_check_switch_address name text)
  vinv_address_problem("${text}" why)
  if(NOT why STREQUAL "")
    message(FATAL_ERROR "${name} '${text}' is not an IPv4 address the tool accepts: ${why}; "
                        "give ${VINV_ADDRESS_FORM}")
  endif()
endfunction()

# Fails configure unless every item of the list `items` (the value of cache
# variable `name`) is a canonical dotted quad, and none comes twice: each
# program answers for exactly one switch, and two with one name cannot be.
function(vinv_check_switch_addresses name items)
  set(seen "")
  set(position 0)
  foreach(text IN LISTS items)
    math(EXPR position "${position} + 1")
    vinv_check_switch_address("${name} item ${position}" "${text}")
    list(FIND seen "${text}" earlier)
    if(NOT earlier EQUAL -1)
      math(EXPR earlier "${earlier} + 1")
      message(FATAL_ERROR "${name} lists ${text} twice (items ${earlier} and ${position}); "
                          "each switch gets one program, so give each address once")
    endif()
    list(APPEND seen "${text}")
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED CHECK_ADDRESS)
  vinv_check_switch_address(SWITCH_ADDRESS "${CHECK_ADDRESS}")
  message("address ok: ${CHECK_ADDRESS}")
endif()
