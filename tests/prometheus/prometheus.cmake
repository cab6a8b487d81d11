# The shipped alert rules read by Prometheus' own tool: promtool check rules,
# and promtool test rules with the series and alerts of
# vlan-inventory-rules.test.yml. Included from tests/CMakeLists.txt.
find_program(VINV_PROMTOOL promtool)
set(_rules ${PROJECT_SOURCE_DIR}/prometheus/vlan-inventory-rules.yml)
set(_rules_test ${CMAKE_CURRENT_SOURCE_DIR}/prometheus/vlan-inventory-rules.test.yml)
if(VINV_PROMTOOL)
  add_test(NAME prometheus.rules-check COMMAND ${VINV_PROMTOOL} check rules ${_rules})
  add_test(NAME prometheus.rules-test COMMAND ${VINV_PROMTOOL} test rules ${_rules_test})
else()
  # Missing is a failure that names the package, never a skipped check.
  foreach(_name IN ITEMS rules-check rules-test)
    add_test(NAME prometheus.${_name}
             COMMAND sh -c "echo 'promtool not found: install Debian package prometheus' >&2; exit 1")
  endforeach()
endif()
set_tests_properties(prometheus.rules-check prometheus.rules-test PROPERTIES TIMEOUT 60 LABELS metrics)
