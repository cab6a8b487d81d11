# The metrics files read by their consumer. Included from tests/CMakeLists.txt
# after the fleet, whose build gives two switches' programs.
add_test(NAME metrics.node-exporter
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/metrics/node_exporter.sh ${_fleet_dir} ${PROJECT_SOURCE_DIR})
set_tests_properties(metrics.node-exporter PROPERTIES
                     TIMEOUT 180 LABELS "metrics;fleet" SKIP_RETURN_CODE 77 FIXTURES_REQUIRED fleet_build
                     ENVIRONMENT VINV_E2E_VERSION=${PROJECT_VERSION})
