# cmake -DTESTS=vlan_inventory_tests -DPATTERNS=P1:P2:... -P netns_list_matches.cmake
# Fails when a pattern of NETNS_TESTS (tests/CMakeLists.txt) matches no test,
# as a renamed test's old name does: the test would lose its namespace
# time-out without a word.
string(REPLACE ":" ";" patterns "${PATTERNS}")
set(stale "")
foreach(pattern IN LISTS patterns)
  execute_process(COMMAND ${TESTS} --gtest_list_tests --gtest_filter=${pattern}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TESTS} --gtest_list_tests failed (${status})")
  endif()
  # Test names are the indented lines; suite lines start at the margin.
  if(NOT listing MATCHES "\n  [^ \n]")
    list(APPEND stale "${pattern}")
  endif()
endforeach()
if(stale)
  list(JOIN stale ", " stale)
  message(FATAL_ERROR "NETNS_TESTS in tests/CMakeLists.txt names what matches no test: ${stale}")
endif()
list(LENGTH patterns count)
message(STATUS "all ${count} patterns of NETNS_TESTS match tests")
