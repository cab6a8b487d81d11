#!/bin/bash
# End-to-end cases: the built vlan-inventory against the simulated switch, each
# in a private network namespace of its own so port 23 and the echo replies
# belong to the test.
#
#   e2e.sh CASE VLAN_INVENTORY SWITCH_SIM EXPECTED_DIR
set -u

case_name=$1 tool=$2 sim=$3 expected_dir=$4

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
enter_netns "$@"

case $case_name in
  no-vlans)
    start_sim --vlans none --sessions 1
    run_tool
    expect_status 0
    expect_report "$expected_dir/no-vlans.txt"
    expect_no_stderr
    ;;
  echo-ignored)
    echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all
    start_sim --vlans typical
    run_tool
    expect_status 1
    expect_report_text 'Connecting to 127.0.0.1...\r\niRC:=0\r\n'
    expect_stderr '^vlan-inventory: send failed: Not Connected \(no echo reply from 127\.0\.0\.1 within 1000 ms\)$'
    expect_no_session
    expect_within_ms 900 4000
    ;;
  no-host-address)
    # A build for 0.0.0.0 (the tool given here is one): the probe sends
    # nothing, since Linux would answer an echo to 0.0.0.0 itself, and the
    # failure says why no connection was made.
    start_sim --vlans typical
    before=$(traffic_counters)
    run_tool
    [ "$(traffic_counters)" = "$before" ] || fail "the run sent packets"
    expect_status 1
    expect_report_text 'Connecting to 0.0.0.0...\r\niRC:=0\r\n'
    expect_stderr '^vlan-inventory-no-host: send failed: Not Connected \(no echo sent: no host address for 0\.0\.0\.0\)$'
    expect_no_session
    ;;
  refused)
    run_tool
    expect_status 1
    expect_report_text 'Connecting to 127.0.0.1...\r\n'
    expect_stderr '^vlan-inventory: connect failed: 127\.0\.0\.1:23: Connection refused$'
    expect_within_ms 0 3000
    ;;
  typical)
    start_sim --vlans typical --sessions 1
    run_tool
    expect_status 0
    expect_report "$expected_dir/typical.txt"
    expect_no_stderr
    ;;
  vlans-4094)
    # The largest table a switch holds: about 200 pager pages.
    start_sim --vlans 4094 --page-lines 20 --sessions 1
    run_tool
    expect_status 0
    sed -n '$p' "$work/out" | cmp -s - <(printf 'm\r\n') || fail "last line is not m"
    # Every listing line from 10 on, numbered in order, and nothing after the last.
    grep -a -o '^[0-9]*=$' "$work/out" | tr -d '=' >"$work/numbers"
    seq 10 4103 | cmp -s - <(head -n 4094 "$work/numbers") || fail "listing lines 10..4103 not all numbered"
    [ "$(grep -a -c '^sVLAN=' "$work/out")" -eq 4094 ] || fail "not one sVLAN line per row"
    # Exactly nine queries: the VLANs of listing lines 10 to 18.
    wait_sim
    grep -o 'show vlan [0-9]*' "$work/sim.log" >"$work/queries"
    printf 'show vlan %d\n' 1 2 3 4 5 6 7 8 9 | cmp -s - "$work/queries" ||
      fail "queries: $(tr '\n' ',' <"$work/queries")"
    ;;
  username)
    # A switch that asks for a user name: "Username" counts as the prompt, no
    # name is sent, and "show vlan" lands at that prompt instead.
    start_sim --vlans typical --username --sessions 1
    run_tool
    expect_status 0
    rule=$(printf '=%.0s' $(seq 65))
    expect_report_text "Connecting to 127.0.0.1...\r\nConnected. Authenticating...\r\n$rule\r\niRC:=4\r\n: show vlan\r\n\r\nSwitch#\r\nDisconnecting...\r\nDone!\r\nm\r\n"
    expect_no_stderr
    wait_sim
    # The banner's empty line, the two commands, nothing else: no name, no password.
    [ "$(cat "$work/sim.log")" = 'session 1 received: \r\nshow vlan\r\nexit\r\n' ] ||
      fail "the switch received: $(cat "$work/sim.log")"
    ;;
  arguments)
    # --help and --version describe the build; any other argument is a usage
    # error. Neither sends a packet; the run without arguments, last, does.
    start_sim --vlans typical
    before=$(traffic_counters)
    [ -n "$before" ] || fail "no Icmp/Tcp counters in /proc/net/snmp"
    first="vlan-inventory ${VINV_E2E_VERSION:?}, built for the switch at 127.0.0.1"
    for args in --help --version; do
      tool_args=("$args")
      run_tool
      expect_status 0
      [ "$(head -n 1 "$work/out")" = "$first" ] || fail "$args: first line '$(head -n 1 "$work/out")'"
      grep -q '^Usage: vlan-inventory ' "$work/out" || fail "$args: no usage on stdout"
      # The limits this binary's runs take: a wrong built-in value shows here.
      # shellcheck disable=SC2015  # either line missing fails the case
      grep -q '^Limits: an echo answered within 1000 ms, a connection made within 5000 ms;$' "$work/out" &&
        grep -q '^a switch silent for 30 s is given up; the whole run ends after 10 min\.$' "$work/out" ||
        fail "$args: limits: $(grep -A1 '^Limits' "$work/out")"
      expect_no_stderr
    done
    for args in -h --verbose "--help --version" ""; do
      read -ra tool_args <<<"$args"
      [ -n "$args" ] || tool_args=("")
      run_tool
      expect_status 2
      [ ! -s "$work/out" ] || fail "'$args': stdout: $(cat "$work/out")"
      grep -q "^vlan-inventory: unexpected argument '" "$work/err" || fail "'$args': stderr: $(cat "$work/err")"
      grep -q '^Usage: vlan-inventory ' "$work/err" || fail "'$args': no usage on stderr"
    done
    [ "$(traffic_counters)" = "$before" ] || fail "an argument run sent packets"
    expect_no_session
    start_sim --vlans typical --sessions 1
    tool_args=()
    run_tool
    expect_status 0
    expect_report "$expected_dir/typical.txt"
    [ "$(traffic_counters)" != "$before" ] || fail "the run without arguments left the counters as they were"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac

finish
