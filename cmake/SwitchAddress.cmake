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
# switch has one name, vlan-inventory-ADDRESS, and two with one name cannot
# be. A list may hold ten thousand items, so a canonical item passes one
# regular expression and the duplicates are found in a sorted copy; only a
# fault takes the item-by-item way that names it.
set(_vinv_quad_part "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])")
set(VINV_CANONICAL_QUAD
    "^${_vinv_quad_part}\\.${_vinv_quad_part}\\.${_vinv_quad_part}\\.${_vinv_quad_part}$")
function(vinv_check_switch_addresses name items)
  set(position 0)
  foreach(text IN LISTS items)
    math(EXPR position "${position} + 1")
    if(NOT text MATCHES "${VINV_CANONICAL_QUAD}")
      vinv_check_switch_address("${name} item ${position}" "${text}")
    endif()
  endforeach()
  set(sorted "${items}")
  list(SORT sorted)
  set(previous "")
  set(twice "")
  foreach(text IN LISTS sorted)
    if(text STREQUAL previous)
      set(twice "${text}")
      break()
    endif()
    set(previous "${text}")
  endforeach()
  if(NOT twice STREQUAL "")
    list(FIND items "${twice}" first)
    set(position 0)
    foreach(text IN LISTS items)
      if(text STREQUAL twice AND position GREATER first)
        break()
      endif()
      math(EXPR position "${position} + 1")
    endforeach()
    math(EXPR first "${first} + 1")
    math(EXPR position "${position} + 1")
    message(FATAL_ERROR "${name} lists ${twice} twice (items ${first} and ${position}); "
                        "each switch gets one name, so give each address once")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED CHECK_ADDRESS)
  vinv_check_switch_address(SWITCH_ADDRESS "${CHECK_ADDRESS}")
  message("address ok: ${CHECK_ADDRESS}")
endif()
