# Checks behind the Debian package: the changelog and maintainer checks that
# configuring runs, the simulated switch's name, and the hardening of the
# built programs. Included from tests/CMakeLists.txt.
set(_pkg_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(_changelog_script ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake)

# A table row "CASE|VALUE|EXPECTED" into its three parts.
macro(_pkg_row row case value expected)
  string(REPLACE "|" ";" _pkg_parts "${row}")
  list(GET _pkg_parts 0 ${case})
  list(GET _pkg_parts 1 ${value})
  list(GET _pkg_parts 2 ${expected})
endmacro()

# A test that passes when what COMMAND prints holds `expected`. CMake wraps
# its error messages at any blank. The messages are specific enough that the
# regex alone decides (the failing cases also exit non-zero, which
# PASS_REGULAR_EXPRESSION ignores).
function(_pkg_message_test name expected timeout)
  add_test(NAME ${name} COMMAND ${ARGN})
  string(REPLACE " " "[ \n]+" expected "${expected}")
  set_tests_properties(${name} PROPERTIES
                       PASS_REGULAR_EXPRESSION "${expected}" TIMEOUT ${timeout} LABELS packaging)
endfunction()

# CASE|FIXTURE|what the check must print. The project version is 2.1.0 for
# all of them; only "good" passes, naming the top entry's maintainer, not the
# one below it.
set(_changelog_cases
  "good|good.txt|vlan-inventory 2.1.0: Jo Tester <jo@lab.test>"
  "older-on-top|older-on-top.txt|top entry is version 2.0.0, the project is 2.1.0"
  "no-trailer|no-trailer.txt|no trailer before the next entry starts"
  "plain-text|plain-text.txt|first line is not a Debian changelog entry header"
  "other-package|other-package.txt|top entry is for 'vlan-tool', not 'vlan-inventory'"
  "host-without-dot|host-without-dot.txt|trailer 'Jo Tester <jo@buildhost>' is not one")
foreach(row IN LISTS _changelog_cases)
  _pkg_row("${row}" case fixture expected)
  _pkg_message_test(packaging.changelog.${case} "${expected}" 10
                    ${CMAKE_COMMAND} -DCHANGELOG=${_pkg_dir}/changelogs/${fixture}
                    -DPACKAGE=vlan-inventory -DVERSION=2.1.0 -P ${_changelog_script})
endforeach()

# VLAN_INVENTORY_MAINTAINER values: accepted ones print "maintainer ok".
set(_maintainer_cases
  "distributor|Site Network Team <netops@corp.lab.test>|maintainer ok"
  "localhost|vlan-inventory developers <vlan-inventory@localhost>|the host needs a dot"
  "no-name|<netops@corp.lab.test>|is not one"
  "two-addresses|A <a@lab.test>, B <b@lab.test>|is not one"
  "no-brackets|Site netops@corp.lab.test|is not one")
foreach(row IN LISTS _maintainer_cases)
  _pkg_row("${row}" case value expected)
  _pkg_message_test(packaging.maintainer.${case} "${expected}" 10
                    ${CMAKE_COMMAND} "-DCHECK_MAINTAINER=${value}" -P ${_changelog_script})
endforeach()

# SWITCH_ADDRESS values: only a canonical dotted quad is accepted, so the
# address in the build is the one the packets go to.
set(_address_cases
  "octal-looking|127.0.0.010|part '010' has a leading zero"
  "leading-zero|01.2.3.4|part '01' has a leading zero"
  "above-255|300.1.1.1|part '300' is above 255"
  "three-parts|1.2.3|it has 3 parts, not 4"
  "five-parts|1.2.3.4.5|it has 5 parts, not 4"
  "trailing-dot|1.2.3.4.|it has 5 parts, not 4"
  "empty-part|1..2.3|a part is empty"
  "hex|0x7f.0.0.1|holds other characters than digits and dots"
  "prefix-length|10.0.0.5/24|holds other characters than digits and dots"
  "blank-around| 10.0.0.5|holds other characters than digits and dots"
  "empty||it is empty"
  "any|0.0.0.0|address ok: 0.0.0.0"
  "plain|10.0.0.5|address ok: 10.0.0.5"
  "broadcast|255.255.255.255|address ok: 255.255.255.255")
foreach(row IN LISTS _address_cases)
  _pkg_row("${row}" case value expected)
  _pkg_message_test(packaging.address.${case} "${expected}" 10
                    ${CMAKE_COMMAND} "-DCHECK_ADDRESS=${value}"
                    -P ${PROJECT_SOURCE_DIR}/cmake/SwitchAddress.cmake)
endforeach()
# The same check stops a real configure, with the accepted form in its message.
_pkg_message_test(packaging.address.configure-refuses
                  "SWITCH_ADDRESS '192.168.001.010' is not an IPv4 address the tool accepts: part '001' has a leading zero; give four decimal numbers"
                  60 ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}
                  -B ${CMAKE_CURRENT_BINARY_DIR}/address-refused -DSWITCH_ADDRESS=192.168.001.010
                  -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF)

# The transport's settings end up in the program's string literals: only
# plain values pass configure. CASE|SETTINGS (,-list)|what configure says.
set(_transport_cases
  "transport|-DSWITCH_TRANSPORT=rsh|SWITCH_TRANSPORT 'rsh' is neither telnet nor ssh"
  "port-zero|-DSWITCH_PORT=0|SWITCH_PORT '0' is not a TCP port"
  "port-above|-DSWITCH_PORT=65536|SWITCH_PORT '65536' is not a TCP port"
  "port-leading-zero|-DSWITCH_PORT=022|SWITCH_PORT '022' is not a TCP port"
  "ssh-without-user|-DSWITCH_TRANSPORT=ssh|an ssh build needs SWITCH_SSH_USER"
  "ssh-user-quote|-DSWITCH_TRANSPORT=ssh,-DSWITCH_SSH_USER=a\"b|an ssh build needs SWITCH_SSH_USER"
  "known-hosts-relative|-DSWITCH_TRANSPORT=ssh,-DSWITCH_SSH_USER=inv,-DSWITCH_SSH_KNOWN_HOSTS=known_hosts|SWITCH_SSH_KNOWN_HOSTS 'known_hosts' is not an absolute path"
  "credentials-quote|-DSWITCH_TRANSPORT=ssh,-DSWITCH_SSH_USER=inv,-DSWITCH_SSH_CREDENTIALS=/etc/a\"b|SWITCH_SSH_CREDENTIALS '/etc/a.b' is not an absolute path")
foreach(row IN LISTS _transport_cases)
  _pkg_row("${row}" case fields expected)
  string(REPLACE "," ";" fields "${fields}")
  _pkg_message_test(packaging.transport.${case} "${expected}" 60
                    ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}
                    -B ${CMAKE_CURRENT_BINARY_DIR}/transport-${case} ${fields}
                    -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF)
endforeach()

# The simulated switch is installed as vlan-inventory-switch-sim, the name of
# its man page; its help and messages say so whatever the build calls it.
add_test(NAME packaging.switch-sim-help COMMAND switch-sim --help)
set_tests_properties(packaging.switch-sim-help PROPERTIES
                     PASS_REGULAR_EXPRESSION "^usage: vlan-inventory-switch-sim \\[options\\]\n"
                     TIMEOUT 10 LABELS packaging)
add_test(NAME packaging.switch-sim-usage-error COMMAND switch-sim --no-such-option)
set_tests_properties(packaging.switch-sim-usage-error PROPERTIES
                     PASS_REGULAR_EXPRESSION "^vlan-inventory-switch-sim: unknown option '--no-such-option'\nusage: vlan-inventory-switch-sim "
                     TIMEOUT 10 LABELS packaging)

# A wrong option of vlan-inventory-status: two lines, as GNU tools answer
# (no page of usage in the mail a timer sends), and exit 2.
add_test(NAME packaging.status-usage-error
         COMMAND sh -c "\"$0\" --no-such-option; echo \"exit $?\""
                 $<TARGET_FILE:vlan-inventory-status>)
set_tests_properties(packaging.status-usage-error PROPERTIES
                     PASS_REGULAR_EXPRESSION "^vlan-inventory-status: unexpected argument '--no-such-option'\nTry 'vlan-inventory-status --help'\\.\nexit 2\n$"
                     TIMEOUT 10 LABELS packaging)

# Each man page names the options its program's --help lists, in its order,
# and each help fits 80 columns (vlan-inventory's under a fleet's longest
# name too: UsageTextTest.FitsEightyColumnsUnderTheLongestName).
foreach(pair IN ITEMS "vlan-inventory|vlan-inventory" "vlan-inventory-status|vlan-inventory-status"
                      "vlan-inventory-switch-sim|switch-sim")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 page)
  list(GET pair 1 target)
  add_test(NAME packaging.man-options.${page}
           COMMAND ${_pkg_dir}/man_options.sh ${PROJECT_SOURCE_DIR}/man/${page}.1
                   $<TARGET_FILE:${target}>)
  set_tests_properties(packaging.man-options.${page} PROPERTIES TIMEOUT 30 LABELS packaging)
endforeach()

# The marks of cmake/Hardening.cmake on the programs as built; the
# instrumented builds and the unoptimized ones go without some of them. With
# clang, the glibc of Debian 12 leaves the printf family unfortified, so the
# check is for gcc builds, which is what Debian builds with.
find_program(READELF_PROGRAM readelf)
if(READELF_PROGRAM AND VLAN_INVENTORY_HARDENING AND NOT VLAN_INVENTORY_SANITIZE
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT VLAN_INVENTORY_FUZZ AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  add_test(NAME packaging.hardening
           COMMAND ${_pkg_dir}/hardening.sh $<TARGET_FILE:vlan-inventory> $<TARGET_FILE:switch-sim>)
  set_tests_properties(packaging.hardening PROPERTIES TIMEOUT 30 LABELS packaging)
endif()
if(READELF_PROGRAM)
  add_test(NAME packaging.hardening-check-fails
           COMMAND ${_pkg_dir}/unhardened.sh ${CMAKE_CXX_COMPILER} ${_pkg_dir}/hardening.sh)
  set_tests_properties(packaging.hardening-check-fails PROPERTIES TIMEOUT 60 LABELS packaging)
endif()

# Packaging without dpkg-shlibdeps or file fails and names them.
add_test(NAME packaging.missing-tools
         COMMAND ${_pkg_dir}/missing_tools.sh ${CMAKE_BINARY_DIR})
set_tests_properties(packaging.missing-tools PROPERTIES TIMEOUT 120 LABELS packaging)

# The installed service against the built binary: start time-out past its run
# limit, IP traffic only to its switch address, systemd-analyze clean.
add_test(NAME packaging.systemd-unit
         COMMAND ${_pkg_dir}/systemd_unit.sh ${PROJECT_BINARY_DIR} $<TARGET_FILE:vlan-inventory>
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(packaging.systemd-unit PROPERTIES TIMEOUT 60 LABELS packaging
                     SKIP_RETURN_CODE 77)

# .ci/package-test.sh leaves an operator's installed package alone outside CI.
add_test(NAME packaging.package-test-guard
         COMMAND ${_pkg_dir}/package_test_guard.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(packaging.package-test-guard PROPERTIES TIMEOUT 60 LABELS packaging)

# The long description of fleets of several sizes, as configure writes it.
add_test(NAME packaging.fleet-description
         COMMAND ${_pkg_dir}/description.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(packaging.fleet-description PROPERTIES TIMEOUT 240 LABELS packaging)
