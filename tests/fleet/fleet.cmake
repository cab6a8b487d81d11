# The fleet: a build with SWITCH_ADDRESSES, its programs against three
# simulated switches, and the configure refusals. Included from
# tests/CMakeLists.txt. The fleet build is a tree of its own, configured with
# this build's compiler and flags, so that this one stays a single-switch
# build as a default configure makes it.
set(_fleet_dir ${CMAKE_CURRENT_BINARY_DIR}/fleet-build)
set(VINV_FLEET_TEST_ADDRESSES "127.0.0.11;127.0.0.12;127.0.0.13")
string(REPLACE ";" "$<SEMICOLON>" _fleet_list "${VINV_FLEET_TEST_ADDRESSES}")
set(_fleet_common_args
  -DSWITCH_ADDRESS=127.0.0.1
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DVLAN_INVENTORY_WERROR=${VLAN_INVENTORY_WERROR} -DVLAN_INVENTORY_HARDENING=${VLAN_INVENTORY_HARDENING}
  -DVLAN_INVENTORY_SANITIZE=${VLAN_INVENTORY_SANITIZE}
  -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF)
set(_fleet_args "-DSWITCH_ADDRESSES=${_fleet_list}" ${_fleet_common_args})
add_test(NAME fleet.build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/build.sh ${PROJECT_SOURCE_DIR} ${_fleet_dir}
                 ${_fleet_args})
set_tests_properties(fleet.build PROPERTIES TIMEOUT 600 LABELS fleet FIXTURES_SETUP fleet_build)

add_test(NAME fleet.three-switches
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/fleet.sh ${_fleet_dir}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/expected)
set_tests_properties(fleet.three-switches PROPERTIES
                     TIMEOUT 120 LABELS fleet SKIP_RETURN_CODE 77 FIXTURES_REQUIRED fleet_build
                     ENVIRONMENT VINV_E2E_VERSION=${PROJECT_VERSION})

# The journal over real runs of the fleet's three programs, and the status's
# questions of it.
add_test(NAME fleet.journal COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/journal.sh ${_fleet_dir})
set_tests_properties(fleet.journal PROPERTIES
                     TIMEOUT 120 LABELS fleet SKIP_RETURN_CODE 77 FIXTURES_REQUIRED fleet_build)

# A fleet of 1,000 from one build: it configures, builds, and answers under
# its first, middle and last name.
add_test(NAME fleet.thousand
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/thousand.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/fleet-thousand ${CMAKE_CURRENT_SOURCE_DIR}/e2e/expected
                 ${_fleet_common_args})
set_tests_properties(fleet.thousand PROPERTIES TIMEOUT 600 LABELS fleet SKIP_RETURN_CODE 77)

# A fleet of 10,000 installs whole, every switch's units with it.
add_test(NAME fleet.ten-thousand-install
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/ten_thousand_install.sh ${PROJECT_SOURCE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/fleet-ten-thousand ${_fleet_common_args})
set_tests_properties(fleet.ten-thousand-install PROPERTIES TIMEOUT 900 LABELS fleet)

# A bad item and a twice-listed one each stop a real configure (CASE|the
# list, items split by commas|what configure must say; the helpers are
# packaging.cmake's).
set(_fleet_refusals
  "bad-item|10.0.0.5,10.0.0.256|SWITCH_ADDRESSES item 2 '10.0.0.256' is not an IPv4 address the tool accepts: part '256' is above 255"
  "duplicate|10.0.0.5,10.0.0.6,10.0.0.5|SWITCH_ADDRESSES lists 10.0.0.5 twice (items 1 and 3)")
foreach(row IN LISTS _fleet_refusals)
  _pkg_row("${row}" case value expected)
  string(REPLACE "," "$<SEMICOLON>" value "${value}")
  string(REGEX REPLACE "([()])" "\\\\\\1" expected "${expected}")
  _pkg_message_test(fleet.configure-refuses.${case} "${expected}" 60
                    ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}
                    -B ${CMAKE_CURRENT_BINARY_DIR}/fleet-refused-${case} "-DSWITCH_ADDRESSES=${value}"
                    -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF)
endforeach()

# cmake --install of the fleet: every program, each with its capability.
add_test(NAME fleet.install
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/install.sh ${_fleet_dir})
set_tests_properties(fleet.install PROPERTIES TIMEOUT 60 LABELS "fleet;install"
                     FIXTURES_REQUIRED fleet_build)

# The template units of the fleet, installed, read by systemd-analyze.
add_test(NAME fleet.units COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/units.sh ${_fleet_dir})
set_tests_properties(fleet.units PROPERTIES TIMEOUT 60 LABELS fleet FIXTURES_REQUIRED fleet_build)

# vlan-inventory-status --plan and --netbox-csv over the fleet programs'
# real runs.
add_test(NAME fleet.status-plan-and-netbox-csv
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/plan.sh ${_fleet_dir})
set_tests_properties(fleet.status-plan-and-netbox-csv PROPERTIES
                     TIMEOUT 120 LABELS "fleet;e2e" SKIP_RETURN_CODE 77 FIXTURES_REQUIRED fleet_build)

# The fleet's configured maintainer scripts, as dpkg runs them on a machine
# where systemd runs: the upgrade, the remove and the purge name every unit.
add_test(NAME fleet.maintainer-scripts
         COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/maintainer_scripts.sh ${_fleet_dir})
set_tests_properties(fleet.maintainer-scripts PROPERTIES TIMEOUT 60 LABELS "fleet;packaging"
                     SKIP_RETURN_CODE 77 FIXTURES_REQUIRED fleet_build)
