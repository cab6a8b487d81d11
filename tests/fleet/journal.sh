#!/bin/bash
# The journal over real runs: a fleet build's three programs save against
# simulated switches whose VLANs are added, removed and renamed from one
# round to the next (and left alone in some), inside a private network
# namespace. After every run each switch's history.jsonl replays, with jq, to
# its inventory.json; its lines are the ones each change calls for. Then the
# status's questions (--history, --vlan, --listing, --conflicts) are asked,
# as text and as JSON read back with jq, and the folder is left as it was.
#
#   journal.sh FLEET_BUILD_DIR
# shellcheck disable=SC2016  # jq's $variables in single quotes
set -u

case_name=journal-over-real-runs build=$1
sim=$build/sim/switch-sim
status_tool=$build/src/status/vlan-inventory-status
addresses=(127.0.0.11 127.0.0.12 127.0.0.13)

# shellcheck source=../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"
enter_netns "$@"
need_tool jq "Debian package jq"

rec=$work/rec
mkdir "$rec"
for a in "${addresses[@]}"; do
  ip addr add "$a/32" dev lo || { fail "cannot add $a to lo"; finish; }
done

# One saving run of ADDRESS's program against a switch with VLANS; then the
# journal must replay to the record.
save() {
  local a=$1 vlans=$2 own=$rec/$1
  start_sim --address "$a" --vlans "$vlans" --sessions 1
  timeout -s KILL 20 "$build/src/vlan-inventory-$a" --save "$rec" >"$work/out" 2>"$work/err" ||
    fail "run of $a: exit $?: $(cat "$work/err")"
  stop_sim
  expect_journal_replays "$a" "$own"
}
started() { jq -r .started "$rec/$1/inventory.json"; }
lines() { wc -l <"$rec/$1/history.jsonl"; }
# jq -e over line N of ADDRESS's journal, $since the record before it.
expect_line() {
  sed -n "$2p" "$rec/$1/history.jsonl" | jq -e --arg since "${4:-}" --arg at "${5:-}" "$3" >/dev/null ||
    fail "$1 line $2: '$3' does not hold: $(sed -n "$2p" "$rec/$1/history.jsonl")"
}

# Round 1: a first record each.
save 127.0.0.11 '1=HEARTH_GROVE,10=SERVERS,90=DMZ'
save 127.0.0.12 '1=HEARTH_GROVE,10=SERVERS,20=DESKS'
save 127.0.0.13 '1=HEARTH_GROVE,10=SERVERS'
for a in "${addresses[@]}"; do
  [ "$(lines "$a")" -eq 1 ] || fail "$a: $(lines "$a") lines after its first record"
  expect_line "$a" 1 '.since == null and .removed == [] and .renamed == [] and .started == $at' "" "$(started "$a")"
done
expect_line 127.0.0.11 1 '.added == [{id: 1, name: "HEARTH_GROVE"}, {id: 10, name: "SERVERS"}, {id: 90, name: "DMZ"}]'
r1_11=$(started 127.0.0.11) r1_12=$(started 127.0.0.12) r1_13=$(started 127.0.0.13)
sleep 1  # the records' times are whole seconds
# Round 2: .11 adds, removes and renames; .12 has no change; .13 adds.
save 127.0.0.11 '1=HEARTH_GROVE,10=SERVER_ROOM,130=NEW_LAB'
save 127.0.0.12 '1=HEARTH_GROVE,10=SERVERS,20=DESKS'
save 127.0.0.13 '1=HEARTH_GROVE,10=SERVERS,30=PRINTERS'
[ "$(lines 127.0.0.12)" -eq 1 ] || fail "127.0.0.12: a run with no change appended a line"
expect_line 127.0.0.11 2 '.since == $since and .started == $at and .added == [{id: 130, name: "NEW_LAB"}]
  and .removed == [{id: 90, name: "DMZ"}] and .renamed == [{id: 10, from: "SERVERS", to: "SERVER_ROOM"}]' \
  "$r1_11" "$(started 127.0.0.11)"
expect_line 127.0.0.13 2 '.since == $since and .added == [{id: 30, name: "PRINTERS"}] and .removed == []' "$r1_13"
r2_11=$(started 127.0.0.11) r2_12=$(started 127.0.0.12) r2_13=$(started 127.0.0.13)
sleep 1
# Round 3: .11 has no change; .12 removes (its since is its no-change record); .13 renames.
save 127.0.0.11 '1=HEARTH_GROVE,10=SERVER_ROOM,130=NEW_LAB'
save 127.0.0.12 '1=HEARTH_GROVE,10=SERVERS'
save 127.0.0.13 '1=HEARTH_GROVE,10=SERVER_ROOM,30=PRINTERS'
[ "$(lines 127.0.0.11)" -eq 2 ] || fail "127.0.0.11: a run with no change appended a line"
expect_line 127.0.0.12 2 '.since == $since and .removed == [{id: 20, name: "DESKS"}] and .added == []' "$r2_12"
expect_line 127.0.0.13 3 '.renamed == [{id: 10, from: "SERVERS", to: "SERVER_ROOM"}]'
r3_12=$(started 127.0.0.12) r3_13=$(started 127.0.0.13)

before=$(cd "$rec" && find . -printf '%P %s %T@\n' | sort)
# Runs the status; leaves st_out, st_err and st_rc.
status() {
  st_rc=0
  timeout -s KILL 20 "$status_tool" "$@" "$rec" >"$work/st.out" 2>"$work/st.err" || st_rc=$?
  st_out=$(cat "$work/st.out")
  st_err=$(cat "$work/st.err")
}
expect() {  # RC TEXT: the last status's exit status and standard output
  [ "$st_rc" -eq "$1" ] || fail "exit $st_rc, want $1: $st_err"
  [ "$st_out" = "$2" ] || fail "output:
$st_out
want:
$2"
}

history=$(printf '%s\n' \
  "$r1_11  127.0.0.11   * first record: 3 VLANs" \
  "$r1_12  127.0.0.12   * first record: 3 VLANs" \
  "$r1_13  127.0.0.13   * first record: 2 VLANs" \
  "$r2_11  127.0.0.11   + 130 NEW_LAB" \
  "$r2_11  127.0.0.11   - 90 DMZ" \
  "$r2_11  127.0.0.11   ~ 10 SERVERS -> SERVER_ROOM" \
  "$r2_13  127.0.0.13   + 30 PRINTERS" \
  "$r3_12  127.0.0.12   - 20 DESKS" \
  "$r3_13  127.0.0.13   ~ 10 SERVERS -> SERVER_ROOM")
status --history
expect 0 "$history"
echo "--history:"; echo "$st_out"
status --history --since 7d
expect 0 "$history"
status --history --since "$r2_11"
expect 0 "$(sed -n '4,$p' <<<"$history")"
status --history --since "${r1_11%%T*}"  # the day, from its midnight
expect 0 "$history"
status --history --switch 127.0.0.12
expect 0 "$(grep 127.0.0.12 <<<"$history")"
status --history --json
jq -e 'length == 7 and (map(.switch) == ["127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.11",
         "127.0.0.13", "127.0.0.12", "127.0.0.13"]) and .[3].renamed == [{id: 10, from: "SERVERS", to: "SERVER_ROOM"}]
       and (map(keys_unsorted) | unique) == [["switch", "started", "since", "record", "since_record", "added", "removed", "renamed"]]' \
  "$work/st.out" >/dev/null || fail "--history --json: $st_out"

status --vlan 10
expect 0 "$(printf '%s\n' \
  "SWITCH      NAME         FIRST SEEN            LAST CHANGE" \
  "127.0.0.11  SERVER_ROOM  $r1_11  renamed from SERVERS $r2_11" \
  "127.0.0.12  SERVERS      $r1_12  added $r1_12" \
  "127.0.0.13  SERVER_ROOM  $r1_13  renamed from SERVERS $r3_13")"
echo "--vlan 10:"; echo "$st_out"
status --vlan 90
expect 0 "$(printf '%s\n' "SWITCH      NAME  FIRST SEEN            LAST CHANGE" \
  "127.0.0.11  -     $r1_11  removed $r2_11")"
status --vlan 4000
expect 0 "VLAN 4000 is in no switch's journal"
status --vlan 20 --json
jq -e --arg r1 "$r1_12" --arg r3 "$r3_12" '.vlan == 20 and .switches == [{switch: "127.0.0.12", present: false,
       name: null, first_seen: $r1, first_seen_before: null, events: [{at: $r1, what: "added", name: "DESKS"},
       {at: $r3, what: "removed", name: "DESKS"}]}]' "$work/st.out" >/dev/null || fail "--vlan 20 --json: $st_out"

status --listing 127.0.0.11 --at "$r1_11"
expect 0 $'1 HEARTH_GROVE\n10 SERVERS\n90 DMZ'
status --listing 127.0.0.11
expect 0 $'1 HEARTH_GROVE\n10 SERVER_ROOM\n130 NEW_LAB'
echo "--listing 127.0.0.11:"; echo "$st_out"
status --listing 127.0.0.11 --at 1s
expect 0 $'1 HEARTH_GROVE\n10 SERVER_ROOM\n130 NEW_LAB'
status --listing 127.0.0.13 --at "$r2_13" --json
jq -e '. == [{id: 1, name: "HEARTH_GROVE"}, {id: 10, name: "SERVERS"}, {id: 30, name: "PRINTERS"}]' \
  "$work/st.out" >/dev/null || fail "--listing --at --json: $st_out"
status --listing 127.0.0.11 --at 2020-01-01
expect 1 ""
[ "$st_err" = "vlan-inventory-status: 127.0.0.11: 2020-01-01T00:00:00Z is before the first time kept, $r1_11" ] ||
  fail "--at before the first line: $st_err"

status --conflicts
expect 1 "10  SERVER_ROOM (2: 127.0.0.11 127.0.0.13)  SERVERS (1: 127.0.0.12)"
echo "--conflicts:"; echo "$st_out"
status --conflicts --json
jq -e '. == [{vid: 10, names: [{name: "SERVER_ROOM", switches: ["127.0.0.11", "127.0.0.13"]},
       {name: "SERVERS", switches: ["127.0.0.12"]}]}]' "$work/st.out" >/dev/null || fail "--conflicts --json: $st_out"
[ "$(cd "$rec" && find . -printf '%P %s %T@\n' | sort)" = "$before" ] || fail "the status changed the folder"

# A name with an escape sequence and a byte that is not UTF-8: escaped in the
# text, exact in the JSON and the journal.
sleep 1
save 127.0.0.13 $'1=HEARTH_GROVE,10=SERVER_ROOM,30=PRINT\e[2J\xff'
r4_13=$(started 127.0.0.13)
expect_line 127.0.0.13 4 '.renamed == [{id: 30, from: "PRINTERS", to: "PRINT\u001b[2J\ufffd", to_hex: "5052494e541b5b324aff"}]'
status --history --switch 127.0.0.13 --since "$r4_13"
expect 0 "$r4_13  127.0.0.13   ~ 30 PRINTERS -> PRINT\\x1b[2J"$'\xef\xbf\xbd'
status --history --switch 127.0.0.13 --since "$r4_13" --json
jq -e '.[0].renamed[0] | .to == "PRINT\u001b[2J\ufffd" and .to_hex == "5052494e541b5b324aff"' "$work/st.out" >/dev/null ||
  fail "--history --json of a name with an escape: $st_out"
status --listing 127.0.0.13
expect 0 $'1 HEARTH_GROVE\n10 SERVER_ROOM\n30 PRINT\\x1b[2J\xef\xbf\xbd'

# A torn last line: readers leave it out and say so; the next run cuts it.
whole=$(cat "$rec/127.0.0.12/history.jsonl")
printf '{"started":"20' >>"$rec/127.0.0.12/history.jsonl"
status --history --switch 127.0.0.12
expect 0 "$(grep 127.0.0.12 <<<"$history")"
[ "$st_err" = "vlan-inventory-status: 127.0.0.12: history.jsonl: a torn last line left out (the next run for this switch cuts it)" ] ||
  fail "the torn line was not said: $st_err"
save 127.0.0.12 '1=HEARTH_GROVE,10=SERVERS'
[ "$(cat "$rec/127.0.0.12/history.jsonl")" = "$whole" ] || fail "the next run left: $(cat -A "$rec/127.0.0.12/history.jsonl")"
finish
