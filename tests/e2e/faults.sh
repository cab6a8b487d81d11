#!/bin/bash
# The fault matrix: the built vlan-inventory against a switch that drops,
# closes, hangs or floods, and against a standard output that fails. Every
# run must end in bounded time with exit 0 and the full report, or exit 1,
# the report lines written so far, and one failure line on stderr.
#
#   faults.sh CASE VLAN_INVENTORY SWITCH_SIM EXPECTED_DIR
set -u

case_name=$1 tool=$2 sim=$3 expected_dir=$4

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
enter_netns "$@"

logged_in='Connecting to 127.0.0.1...\r\nConnected. Authenticating...\r\n'
logged_in+='=================================================================\r\niRC:=4\r\n'
gave_up_in_login='Connecting to 127.0.0.1...\r\nConnected. Authenticating...\r\niRC:=0\r\n'
closed='^vlan-inventory: receive failed: 127\.0\.0\.1:23: connection closed by the switch$'
idle='^vlan-inventory: receive failed: no data from the switch for 30 s$'
# Names that end a reply early ('>' and '#'), a NUL, bytes above 127 and the
# telnet bytes IAC WILL ECHO inside a name.
odd_names='1=HEARTH_GROVE,10=NUL\x00BYTE,20=LATIN\xe9\xc3\xa9\x80\xfe,30=IAC\xff\xfb\x01NAME'
odd_names+=',40=UP>LINK,50=CORE#1,60=TAIL'

case $case_name in
  syn-dropped)
    command -v nft >/dev/null || { fail "nft not found: install Debian package nftables"; finish; }
    # shellcheck disable=SC2015  # any of the three failing fails the case
    nft add table inet t &&
      nft add chain inet t in '{ type filter hook input priority 0; }' &&
      nft add rule inet t in tcp dport 23 tcp flags syn drop || { fail "nft rules not set"; finish; }
    start_sim --vlans typical
    run_tool
    expect_status 1
    expect_report_text 'Connecting to 127.0.0.1...\r\n'
    expect_stderr '^vlan-inventory: connect failed: 127\.0\.0\.1:23: not connected within 5000 ms$'
    expect_no_session
    expect_within_ms 4500 8000
    ;;
  close-in-banner)
    # The closed login only yields iRC 0; the listing command then finds the
    # connection already gone, and says who closed it.
    start_sim --vlans typical --fault close-in-banner
    run_tool
    expect_status 1
    expect_report_text "$gave_up_in_login"
    expect_stderr '^vlan-inventory: send failed: Not Connected \(127\.0\.0\.1:23: connection closed by the switch\)$'
    ;;
  stream-in-banner)
    # A banner past the reply bound gives the switch up in the login: the
    # listing command is never sent.
    start_sim --vlans typical --fault stream-in-banner
    run_tool
    expect_status 1
    expect_report_text "$gave_up_in_login"
    expect_stderr "^vlan-inventory: send failed: Not Connected \(gave up the switch: reply from the switch exceeds 16 MiB\)\$"
    expect_peak_below_kib 65536
    expect_sent ''
    ;;
  close-in-listing | close-between-pages)
    start_sim --vlans typical --fault "$case_name"
    run_tool
    expect_status 1
    expect_report_text "$logged_in"
    expect_stderr "$closed"
    ;;
  close-in-query)
    # The whole listing and its parse, then the first query's line.
    start_sim --vlans typical --fault close-in-query
    run_tool
    expect_status 1
    sed -n '1,/^1=HEARTH_GROVE /p' "$expected_dir/typical.txt" >"$work/want"
    expect_report "$work/want"
    expect_stderr "$closed"
    ;;
  silent-in-listing)
    start_sim --vlans typical --fault silent-in-listing
    run_limit_s=50 run_tool
    expect_status 1
    expect_report_text "$logged_in"
    expect_stderr "$idle"
    expect_within_ms 30000 40000
    ;;
  silent-before-prompt)
    # One idle limit: the login waits it out, gives the switch up and yields
    # iRC 0; the listing command then fails at once on the closed connection.
    start_sim --vlans typical --fault silent-before-prompt
    run_limit_s=60 run_tool
    expect_status 1
    expect_report_text "${logged_in/iRC:=4/iRC:=0}"
    expect_stderr '^vlan-inventory: send failed: Not Connected \(gave up the switch: no data from the switch for 30 s\)$'
    expect_within_ms 30000 40000
    expect_sent '\r\n'
    ;;
  stream-without-prompt)
    start_sim --vlans typical --fault stream-without-prompt
    run_tool
    expect_status 1
    expect_report_text "$logged_in"
    expect_stderr '^vlan-inventory: reply too long: reply from the switch exceeds 16 MiB$'
    expect_peak_below_kib 65536
    ;;
  byte-per-segment)
    start_sim --vlans typical --byte-per-segment --segment-pause-us 50
    run_tool
    expect_status 0
    expect_report "$expected_dir/typical.txt"
    expect_no_stderr
    ;;
  odd-names)
    start_sim --vlans "$odd_names" --telnet-negotiation
    run_tool
    expect_status 0
    expect_report "$expected_dir/faults-odd-names.txt"
    expect_no_stderr
    ;;
  stdout-closed | stdout-full)
    # The first report line fails, before the echo probe: nothing reaches the switch.
    start_sim --vlans typical
    if [ "$case_name" = stdout-closed ]; then
      run_tool closed
      why='Bad file descriptor'
    else
      run_tool full
      why='No space left on device'
    fi
    expect_status 1
    expect_stderr "^vlan-inventory: report write failed: standard output: $why\$"
    expect_no_session
    ;;
  stdout-reader-gone)
    # A report far larger than a pipe holds, so a write certainly finds the
    # reader gone, whichever line that is.
    start_sim --vlans 4094 --page-lines 0
    run_tool head 10
    expect_status 1
    expect_report_text 'Connecting'
    expect_stderr '^vlan-inventory: report write failed: standard output: Broken pipe$'
    ;;
  stdout-file-too-large)
    # Past the file-size limit a write fails with EFBIG, reported like any
    # failed write, instead of the process dying of SIGXFSZ without a word.
    start_sim --vlans 4094 --page-lines 0
    ulimit -f 100
    run_tool
    expect_status 1
    expect_stderr '^vlan-inventory[^:]*: report write failed: standard output: File too large$'
    ;;
  stdout-write-fails)
    # Each write the run makes to standard output fails in its turn, once,
    # as on a full disk (a shim loaded into the tool fails the Nth). Wherever
    # it falls, in the login's and the disconnect's waits too, the run must
    # end with exit 1, the failure line and only the report written so far:
    # exit 0 only with the whole report, from a run where no write fails.
    shim=${VINV_WRITE_FAULT_SHIM:?the write fault shim (faults.cmake sets it)}
    real_tool=$tool tool=env
    preload=(LD_PRELOAD="$shim" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
    start_sim --vlans typical
    tool_args=("${preload[@]}" VINV_WRITE_COUNT="$work/count" "$real_tool")
    run_tool
    expect_status 0
    expect_report "$expected_dir/typical.txt"
    writes=$(cat "$work/count" 2>/dev/null)
    [[ "$writes" =~ ^[0-9]+$ && "$writes" -ge 3 ]] || fail "a whole run made '$writes' writes to standard output"
    whole=$(stat -c %s "$expected_dir/typical.txt")
    for n in $(seq "${writes:-0}"); do
      tool_args=("${preload[@]}" VINV_FAIL_WRITE="$n" "$real_tool")
      run_tool
      got=$(stat -c %s "$work/out")
      if [ "$status" -ne 1 ]; then
        fail "write $n of $writes failed: exit status $status with $got of $whole report bytes"
      elif ! grep -qE '^vlan-inventory[^:]*: report write failed: standard output: No space left on device$' "$work/err" ||
        [ "$(wc -l <"$work/err")" -ne 1 ]; then
        fail "write $n of $writes failed: stderr '$(cat "$work/err")'"
      elif [ "$got" -ge "$whole" ] || ! cmp -s -n "$got" "$work/out" "$expected_dir/typical.txt"; then
        fail "write $n of $writes failed: the report is not the start of the whole one ($got bytes)"
      fi
    done
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac

finish
