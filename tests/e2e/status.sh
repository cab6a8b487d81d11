#!/bin/bash
# vlan-inventory-status over records that real runs made: the tool saving
# against the simulated switch (and a build for 0.0.0.0 whose runs fail
# before any traffic), in a private network namespace, then the status read
# back and held against the record's own files with jq.
#
#   status.sh VLAN_INVENTORY SWITCH_SIM OTHER_SWITCH_TOOL STATUS
# shellcheck disable=SC2016  # $inv and $run in single quotes are jq's
set -u

case_name=status-over-real-runs tool=$1 sim=$2 other_tool=$3 status_tool=$4

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
need_tool jq "Debian package jq"

rec=$work/rec
own=$rec/127.0.0.1
mkdir "$rec"
tool_args=(--save "$rec")

# Runs the status program; leaves st_out, st_err and st_rc.
status() {
  st_rc=0
  timeout -s KILL 20 "$status_tool" "$@" >"$work/st.out" 2>"$work/st.err" || st_rc=$?
  st_out=$(cat "$work/st.out")
  st_err=$(cat "$work/st.err")
}
# The folder as "path size mtime" lines: the status must never change it.
snapshot() { (cd "$rec" && find . -printf '%P %s %T@\n' | sort); }
# jq -e over the status document held against the record's files.
expect_jq() {
  jq -e --slurpfile inv "$own/inventory.json" --slurpfile run "$rec/0.0.0.0/last-run.json" "$1" \
    "$work/st.out" >/dev/null || fail "--json: '$1' does not hold: $(head -c 1500 "$work/st.out")"
}

# Two whole runs; between them one VLAN is added, one removed, one renamed.
start_sim --vlans '1=HEARTH_GROVE,10=Servers,20=LAB\, EAST,90=DMZ' --sessions 1
run_tool
expect_status 0
stop_sim
start_sim --vlans '1=HEARTH_GROVE,10=SERVERS,20=LAB\, EAST,300=NEW_LAB' --sessions 1
run_tool
expect_status 0
stop_sim
# A switch whose only run failed: the 0.0.0.0 build sends nothing at all.
"$other_tool" --save "$rec" >/dev/null 2>&1 && fail "the run for 0.0.0.0 did not fail"
[ -f "$rec/0.0.0.0/last-run.json" ] || fail "the failed run kept no last-run.json: $(ls -R "$rec")"
before=$(snapshot)

status "$rec"
[ "$st_rc" -eq 1 ] || fail "status exit $st_rc, want 1 (a failed switch): $st_out $st_err"
[ -z "$st_err" ] || fail "status stderr: $st_err"
started=$(jq -r .started "$own/inventory.json")
rows=$(sed -n '2,3p' <<<"$st_out")
want_0='^0\.0\.0\.0 +[0-9T:Z-]+ +send failed +- +- +- +- +- +failed, stale +Not Connected \(no echo sent: no host address for 0\.0\.0\.0\)$'
want_own="^127\\.0\\.0\\.1 +$started +ok +$started +[0-9]+m +4 +complete +\\+1 -1 ~1 +ok\$"
grep -Eq "$want_0" <<<"$(sed -n 1p <<<"$rows")" || fail "row of 0.0.0.0: $(sed -n 1p <<<"$rows")"
grep -Eq "$want_own" <<<"$(sed -n 2p <<<"$rows")" || fail "row of 127.0.0.1: $(sed -n 2p <<<"$rows")"
[ "$(sed -n '$p' <<<"$st_out")" = "2 switches: 1 failed, 1 stale, 0 cut short, 1 changed" ] ||
  fail "summary: $(sed -n '$p' <<<"$st_out")"
[ "$(wc -l <<<"$st_out")" -eq 4 ] || fail "not a header, two rows and a summary: $st_out"

# The document against what the runs wrote.
status --json "$rec"
[ "$st_rc" -eq 1 ] || fail "--json exit $st_rc, want 1"
expect_jq '.schema == 1 and (.switches | map(.switch)) == ["0.0.0.0", "127.0.0.1"]'
expect_jq '.switches[1] | .failed == false and .stale == false and .cut_short == false and .changed == true'
expect_jq '.switches[1].last_good | .started == $inv[0].started and .vlans == ($inv[0].vlans | length)
  and .complete == $inv[0].complete and .changes.since == $inv[0].changes.since
  and .changes.added == ($inv[0].changes.added | length) and .changes.removed == ($inv[0].changes.removed | length)
  and .changes.renamed == ($inv[0].changes.renamed | length)'
expect_jq '.switches[0] | .failed and .stale and .last_good == null and .last_run.ok == false
  and .last_run.failure == $run[0].failure and .last_run.started == $run[0].started
  and .last_run.consecutive_failures == 1 and $run[0].consecutive_failures == 1'
expect_jq '.summary == {switches: 2, failed: 1, stale: 1, cut_short: 0, changed: 1}'

# What changed, against the record's own account of it.
status --changes 127.0.0.1 "$rec"
[ "$st_rc" -eq 0 ] || fail "--changes exit $st_rc: $st_err"
[ "$st_out" = $'+ 300 NEW_LAB\n- 90 DMZ\n~ 10 Servers -> SERVERS' ] || fail "--changes: $st_out"
jq -e '.changes | .added == [300] and .removed == [90] and .renamed == [{id: 10, from: "Servers", to: "SERVERS"}]' \
  "$own/inventory.json" >/dev/null || fail "the record's changes: $(jq -c .changes "$own/inventory.json")"

status --csv "$rec"
[ "$st_rc" -eq 0 ] || fail "--csv exit $st_rc: $st_err"
[ "$st_out" = $'vid,name,switches\r\n1,HEARTH_GROVE,127.0.0.1\r\n10,SERVERS,127.0.0.1\r\n20,"LAB, EAST",127.0.0.1\r\n300,NEW_LAB,127.0.0.1\r' ] ||
  fail "--csv: $(cat -A "$work/st.out")"
# A table that cannot be written is a failure, said on standard error.
rc=0
timeout -s KILL 20 "$status_tool" --max-age 1w "$rec" >/dev/full 2>"$work/full.err" || rc=$?
if [ "$rc" -ne 1 ] ||
   [ "$(cat "$work/full.err")" != "vlan-inventory-status: write failed: standard output: No space left on device" ]; then
  fail "to /dev/full: exit $rc, stderr '$(cat "$work/full.err")'"
fi
[ "$(snapshot)" = "$before" ] || fail "the status changed the folder: $(diff <(echo "$before") <(snapshot))"

# A failed run after the good ones: the last good record stays in the row.
run_tool
expect_status 1
status "$rec"
grep -Eq "^127\\.0\\.0\\.1 +[0-9T:Z-]+ +connect failed +$started +[0-9]+m +4 +complete +\\+1 -1 ~1 +failed +127\\.0\\.0\\.1:23: Connection refused\$" \
  <<<"$st_out" || fail "row after a failed run: $(grep '^127' <<<"$st_out")"
# Stale by age: the record's time has whole seconds, so 2 s on it is older than 1 s.
sleep 2
status --max-age 1s "$rec"
if [ "$st_rc" -ne 1 ] || ! grep -Eq '^127\.0\.0\.1 .* failed, stale ' <<<"$st_out"; then
  fail "not stale at --max-age 1s (exit $st_rc): $st_out"
fi

# A good run whose listing a prompt character inside a name cut short: the
# two VLANs after the cut are carried, not removed, and the row says where.
start_sim --vlans '1=HEARTH_GROVE,10=SERVERS,50=CORE#1,60=TAIL' --sessions 1
run_tool
expect_status 0
stop_sim
status "$rec"
started=$(jq -r .started "$own/inventory.json")
grep -Eq "^127\.0\.0\.1 +$started +ok +$started +[0-9]+m +4 +cut short +\+0 -0 ~0 +cut short +cut at listing line 12, VLAN 50: a '#' in its row ends the switch's reply \(2 VLANs not seen, kept as last seen\)\$" <<<"$st_out" ||
  fail "row of a cut-short listing: $(grep '^127' <<<"$st_out")"
if [ "$st_rc" -ne 1 ] || ! grep -qx '2 switches: 1 failed, 1 stale, 1 cut short, 0 changed' <<<"$st_out"; then
  fail "summary with a cut-short listing (exit $st_rc): $(sed -n '$p' <<<"$st_out")"
fi
finish
