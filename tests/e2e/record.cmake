# The record's writes as the disk sees them (record.sh), with a shim loaded
# into the tool that logs the save's calls or fails one; and the duration
# metric over a run of known length; and, with a second shim that sets the
# wall clock off, saves killed before each of their renames. One network namespace per case; the
# failed calls make some fifty runs, the others a few.
foreach(case IN ITEMS sync-order failed-calls duration clock-and-kills)
  add_test(NAME record.${case}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/record.sh ${case}
                   $<TARGET_FILE:${E2E_TOOL}> $<TARGET_FILE:switch-sim>
                   $<TARGET_FILE:vinv_save_calls_shim> $<TARGET_FILE:vinv_clock_shim>
                   $<TARGET_FILE:vlan-inventory-status>)
  set_tests_properties(record.${case} PROPERTIES TIMEOUT 120 LABELS "e2e;save" SKIP_RETURN_CODE 77)
endforeach()
# Built with the unit tests, as tests/support is built only for what needs it.
add_dependencies(vlan_inventory_tests vinv_save_calls_shim vinv_clock_shim)
