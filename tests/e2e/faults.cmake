# The fault matrix (faults.sh): the tool against a misbehaving switch or a
# failing standard output, one network namespace per case. Each entry is
# CASE:TIMEOUT; the cases that wait out the 30 s idle limit get more.
set(FAULT_CASES
  syn-dropped:30
  close-in-banner:30
  close-in-listing:30
  close-between-pages:30
  close-in-query:30
  silent-before-prompt:90
  silent-in-listing:90
  stream-without-prompt:30
  stream-in-banner:30
  byte-per-segment:30
  odd-names:30
  stdout-closed:30
  stdout-full:30
  stdout-reader-gone:30
  stdout-file-too-large:30
  stdout-write-fails:60)

# The memory bounds hold for the plain build; lib.sh leaves them unchecked
# in the sanitizer build, whose allocator is not the tool's.
set(_faults_env)
if(VLAN_INVENTORY_SANITIZE)
  set(_faults_env ENVIRONMENT VINV_E2E_SANITIZED=1)
endif()

foreach(entry IN LISTS FAULT_CASES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 case)
  list(GET entry 1 timeout)
  add_test(NAME faults.${case}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/faults.sh ${case}
                   $<TARGET_FILE:${E2E_TOOL}> $<TARGET_FILE:switch-sim>
                   ${CMAKE_CURRENT_SOURCE_DIR}/e2e/expected)
  set_tests_properties(faults.${case} PROPERTIES TIMEOUT ${timeout} LABELS "e2e;faults"
                       SKIP_RETURN_CODE 77 ${_faults_env})
endforeach()

# The shim that fails one chosen write of the tool to standard output; built
# with the unit tests, as tests/support is built only for what needs it.
set_property(TEST faults.stdout-write-fails APPEND PROPERTY ENVIRONMENT
             VINV_WRITE_FAULT_SHIM=$<TARGET_FILE:vinv_write_fault_shim>)
add_dependencies(vlan_inventory_tests vinv_write_fault_shim)
