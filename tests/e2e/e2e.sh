#!/bin/bash
# End-to-end cases: the built vlan-inventory against the simulated switch, each
# in a private network namespace of its own so port 23 and the echo replies
# belong to the test.
#
#   e2e.sh CASE VLAN_INVENTORY SWITCH_SIM EXPECTED_DIR
set -u

case_name=$1 tool=$2 sim=$3 expected_dir=$4

if [ -z "${VINV_E2E_IN_NETNS:-}" ]; then
  exec unshare -rn env VINV_E2E_IN_NETNS=1 "$0" "$@"
fi

ip link set lo up || exit 1
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Starts the simulator on port 23 with the given flags and waits for it.
start_sim() {
  "$sim" --port 23 --log "$work/sim.log" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q "listening" "$work/sim.out" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "simulator did not start: $(cat "$work/sim.err")"
  exit 1
}

# Runs the tool; leaves out, err, status and elapsed_ms behind.
run_tool() {
  local start end
  start=$(date +%s%N)
  "$tool" >"$work/out" 2>"$work/err"
  status=$?
  end=$(date +%s%N)
  elapsed_ms=$(((end - start) / 1000000))
}

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, want $1 (stderr: $(cat "$work/err"))"; }

expect_report() {
  if ! cmp -s "$1" "$work/out"; then
    fail "report differs from $1"
    diff <(cat -A "$1") <(cat -A "$work/out") | head -20 >&2
  fi
}

expect_report_text() {
  printf '%b' "$1" >"$work/want"
  expect_report "$work/want"
}

# One line on standard error, and it must match the pattern.
expect_stderr() {
  local lines
  lines=$(wc -l <"$work/err")
  [ "$lines" -eq 1 ] || fail "stderr has $lines lines: $(cat "$work/err")"
  grep -qE "$1" "$work/err" || fail "stderr '$(cat "$work/err")' does not match '$1'"
}

expect_no_session() {
  [ ! -s "$work/sim.log" ] || fail "a TCP connection reached the switch: $(cat "$work/sim.log")"
}

expect_within_ms() {
  [ "$elapsed_ms" -ge "$1" ] && [ "$elapsed_ms" -le "$2" ] ||
    fail "took $elapsed_ms ms, want $1..$2 ms"
}

case $case_name in
  no-vlans)
    start_sim --vlans none --sessions 1
    run_tool
    expect_status 0
    expect_report "$expected_dir/no-vlans.txt"
    [ -s "$work/err" ] && fail "stderr: $(cat "$work/err")"
    ;;
  echo-ignored)
    echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all
    start_sim --vlans typical
    run_tool
    expect_status 1
    expect_report_text 'Connecting to 127.0.0.1...\r\niRC:=0\r\n'
    expect_stderr '^vlan-inventory: send failed: Not Connected$'
    expect_no_session
    expect_within_ms 900 4000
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
    [ -s "$work/err" ] && fail "stderr: $(cat "$work/err")"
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
    wait "$sim_pid"
    sim_pid=
    grep -o 'show vlan [0-9]*' "$work/sim.log" >"$work/queries"
    printf 'show vlan %d\n' 1 2 3 4 5 6 7 8 9 | cmp -s - "$work/queries" ||
      fail "queries: $(tr '\n' ',' <"$work/queries")"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "--- report ---" >&2
  cat -A "$work/out" | head -40 >&2
  exit 1
fi
echo "ok: $case_name (${elapsed_ms:-0} ms)"
