# The record's writes as the disk sees them (record.sh), with a shim loaded
# into the tool that logs the save's calls or fails one; and the duration
# metric over a run of known length. One network namespace per case.
set(RECORD_CASES sync-order:60 failed-calls:180 duration:60)
foreach(entry IN LISTS RECORD_CASES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 case)
  list(GET entry 1 timeout)
  add_test(NAME record.${case}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/record.sh ${case}
                   $<TARGET_FILE:${E2E_TOOL}> $<TARGET_FILE:switch-sim>
                   $<TARGET_FILE:vinv_save_calls_shim>)
  set_tests_properties(record.${case} PROPERTIES TIMEOUT ${timeout} LABELS "e2e;save"
                       SKIP_RETURN_CODE 77)
endforeach()
# Built with the unit tests, as tests/support is built only for what needs it.
add_dependencies(vlan_inventory_tests vinv_save_calls_shim)
