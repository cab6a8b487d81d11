# The SSH build: a tree of its own with SWITCH_TRANSPORT=ssh, configured with
# this build's compiler and flags beside the default one, as the fleet build
# is, and tested against OpenSSH's sshd (ssh.sh, root only) and through its
# units (units.sh). It is a fleet build too, so that its units include the
# fleet's template. Its known_hosts and credential folder are paths under
# /run/vinv-ssh, which each case of ssh.sh makes in a tmpfs of its own.
# A second tree aimed at port 2222 builds the program only, for the
# [127.0.0.1]:2222 entry of the host-key table.
set(_ssh_dir ${CMAKE_CURRENT_BINARY_DIR}/ssh-build)
set(_ssh_port_dir ${CMAKE_CURRENT_BINARY_DIR}/ssh-build-2222)
set(_ssh_args
  -DSWITCH_TRANSPORT=ssh -DSWITCH_SSH_USER=inventory
  -DSWITCH_SSH_KNOWN_HOSTS=/run/vinv-ssh/known_hosts -DSWITCH_SSH_CREDENTIALS=/run/vinv-ssh
  -DSWITCH_ADDRESS=127.0.0.1
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DVLAN_INVENTORY_WERROR=${VLAN_INVENTORY_WERROR} -DVLAN_INVENTORY_HARDENING=${VLAN_INVENTORY_HARDENING}
  -DVLAN_INVENTORY_SANITIZE=${VLAN_INVENTORY_SANITIZE}
  -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF)
add_test(NAME ssh.build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/build.sh ${PROJECT_SOURCE_DIR} ${_ssh_dir}
                 ${_ssh_args} -DSWITCH_ADDRESSES=127.0.0.11)
set_tests_properties(ssh.build PROPERTIES TIMEOUT 600 LABELS ssh FIXTURES_SETUP ssh_build)
add_test(NAME ssh.build-port-2222
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fleet/build.sh ${PROJECT_SOURCE_DIR} ${_ssh_port_dir}
                 ${_ssh_args} -DSWITCH_PORT=2222)
set_tests_properties(ssh.build-port-2222 PROPERTIES TIMEOUT 600 LABELS ssh FIXTURES_SETUP ssh_build
                     ENVIRONMENT VINV_BUILD_TARGET=vlan-inventory)

# CASE:TIMEOUT; the dialog cases compare the SSH run's report with the
# telnet run's (both at once, so the silent one waits out the idle limit
# once), as does the misbehaving servers' table.
set(SSH_CASES
  typical:60 odd-names:60 vlans-4094:90 close-in-listing:60 silent-in-listing:90
  stream-without-prompt:90 byte-per-segment:60 host-keys:90 logins:90 secrets:60 bad-servers:120)
foreach(entry IN LISTS SSH_CASES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 case)
  list(GET entry 1 timeout)
  add_test(NAME ssh.${case}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ssh/ssh.sh ${case} ${_ssh_dir}/src/vlan-inventory
                   $<TARGET_FILE:${E2E_TOOL}> $<TARGET_FILE:switch-sim>
                   ${_ssh_port_dir}/src/vlan-inventory)
  set_tests_properties(ssh.${case} PROPERTIES TIMEOUT ${timeout} LABELS "e2e;ssh"
                       SKIP_RETURN_CODE 77 FIXTURES_REQUIRED ssh_build ${_faults_env})
endforeach()

add_test(NAME ssh.units
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ssh/units.sh ${_ssh_dir} ${PROJECT_SOURCE_DIR})
set_tests_properties(ssh.units PROPERTIES TIMEOUT 120 LABELS "ssh;packaging" SKIP_RETURN_CODE 77
                     FIXTURES_REQUIRED ssh_build)
