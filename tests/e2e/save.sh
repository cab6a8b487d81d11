#!/bin/bash
# The record --save keeps: the built vlan-inventory against the simulated
# switch, read back with jq and promtool. Each case has a network and a mount
# namespace of its own, so it can mount a small or read-only file system.
#
#   save.sh CASE VLAN_INVENTORY SWITCH_SIM EXPECTED_DIR OTHER_SWITCH_TOOL STATUS
# OTHER_SWITCH_TOOL is a build for another switch address (0.0.0.0), STATUS
# vlan-inventory-status.
set -u

case_name=$1 tool=$2 sim=$3 expected_dir=$4 other_tool=$5 status_tool=$6

if [ -z "${VINV_E2E_IN_NETNS:-}" ]; then
  # Another user's doings need real user ids: root's own, in namespaces of
  # the case's for the network and the mounts only.
  flags=-rmn
  case $case_name in
    others-locks | planted)
      if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: needs root, to act as another user (nobody) beside the saving one" >&2
        exit 77
      fi
      flags=-mn
      ;;
  esac
  if ! why=$(unshare "$flags" true 2>&1); then
    echo "SKIP: needs private network and mount namespaces, and 'unshare $flags' fails here: ${why:-no reason given}" >&2
    exit 77
  fi
  exec unshare "$flags" env VINV_E2E_IN_NETNS=1 "$0" "$@"
fi
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
need_tool jq "Debian package jq"
need_tool promtool "Debian package prometheus"

rec=$work/rec
own=$rec/127.0.0.1
mkdir "$rec"
tool_args=(--save "$rec")

typical_list='1=HEARTH_GROVE,10=SERVERS,20=CLIENTS,30=VOICE,40=PRINTERS,50=WIFI_STAFF'
typical_list+=',60=GUEST WIFI,70=CAMERAS,80=BUILDING_AUTOMATION,99=MANAGEMENT,100=DMZ'
typical_list+=',110=BACKUP,200=LAB_TEST,300=CONFERENCE_ROOMS_AND_TRAINING_01,999=QUARANTINE'

# jq -e over a file: the expression must hold (further arguments go to jq).
expect_jq() {
  local file=$1 expr=$2 show=$3
  shift 3
  jq -e "$@" "$expr" "$file" >/dev/null ||
    fail "$(basename "$file"): '$expr' does not hold: $(jq -c "$@" "$show" "$file" 2>&1 | head -c 600)"
}

# One metric's value in the switch's .prom file.
metric() { sed -n "s/^$1{switch=\"${2:-127.0.0.1}\"} //p" "$rec/${2:-127.0.0.1}.prom"; }
# A labelled series' value there: its name and the labels after switch's.
metric_of() { sed -n "s/^$1{switch=\"127\\.0\\.0\\.1\",$2} //p" "$rec/127.0.0.1.prom"; }
# The folder's change counters, "ADDED REMOVED RENAMED", when last-run.json
# and the metrics agree; else what each says.
change_totals() {
  local json prom k
  json=$(jq -r '.vlan_changes_total | "\(.added) \(.removed) \(.renamed)"' "$own/last-run.json")
  prom=$(for k in added removed renamed; do metric_of vlan_inventory_vlan_changes_total "kind=\"$k\""; done | paste -sd ' ')
  if [ "$json" = "$prom" ]; then echo "$prom"; else echo "last-run.json '$json', the metrics '$prom'"; fi
}
# The last failure's kind in the metrics: its one info series, or none.
expect_failure_kind() {
  local lines
  lines=$(grep '^vlan_inventory_last_failure_info{' "$rec/127.0.0.1.prom")
  if [ -z "$1" ]; then
    [ -z "$lines" ] || fail "a failure's kind after a good run: $lines"
  else
    [ "$lines" = "vlan_inventory_last_failure_info{switch=\"127.0.0.1\",kind=\"$1\"} 1" ] ||
      fail "failure kind series '$lines', want kind '$1'"
  fi
}

expect_metrics_valid() {
  local out
  out=$(promtool check metrics <"$1" 2>&1) || fail "promtool check metrics $(basename "$1"): $out"
  [ -z "$out" ] || fail "promtool check metrics $(basename "$1") found: $out"
}

# The files of the record, as "path mode" lines.
record_files() { (cd "$rec" && find . -type f -printf '%P %m\n' | sort); }

hex_of() { printf '%b' "$1" | od -An -tx1 -v | tr -d ' \n'; }

# A good run of the typical switch, its folder copied to good/; good_epoch
# is its start.
good_run() {
  start_sim --vlans typical --sessions 1
  run_tool
  expect_status 0
  stop_sim
  cp -a "$own" "$work/good"
  good_epoch=$(jq -r '.started | fromdate' "$own/inventory.json")
}

# After a failed run (its kind and message given): the record as good_run
# left it, last-run.json and the standard-error line saying why, the metrics
# keeping the last success.
expect_failed_run_kept() {
  local f line
  for f in inventory.json report.txt; do
    cmp -s "$own/$f" "$work/good/$f" || fail "the failed run changed $f"
  done
  [ ! -e "$own/previous.json" ] || fail "the failed run made previous.json"
  expect_jq "$own/last-run.json" ".ok == false and .failure == {kind: \$k, message: \$m}" . --arg k "$1" --arg m "$2"
  line=$(jq -r '"vlan-inventory: \(.failure.kind): \(.failure.message)"' "$own/last-run.json")
  [ "$line" = "$(cat "$work/err")" ] || fail "last-run.json says '$line', standard error '$(cat "$work/err")'"
  expect_jq "$own/last-run.json" '(.started | fromdate) > '"$good_epoch" .started
  expect_metrics_valid "$rec/127.0.0.1.prom"
  [ "$(metric vlan_inventory_last_run_success)" = 0 ] || fail "last_run_success $(metric vlan_inventory_last_run_success)"
  expect_failure_kind "$1"
  [ "$(metric vlan_inventory_last_success_timestamp_seconds)" = "$good_epoch" ] ||
    fail "last_success_timestamp $(metric vlan_inventory_last_success_timestamp_seconds), want $good_epoch"
  [ "$(metric vlan_inventory_last_run_timestamp_seconds)" -gt "$good_epoch" ] || fail "last_run_timestamp not the failed run's"
  [ "$(metric vlan_inventory_vlans)" = 15 ] || fail "vlans metric $(metric vlan_inventory_vlans)"
}

as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# Runs the status program, killed after 10 s; leaves st_rc, and its output
# in st.out and st.err.
status() {
  st_rc=0
  timeout -s KILL 10 "$status_tool" "$@" >"$work/st.out" 2>"$work/st.err" || st_rc=$?
  [ "$st_rc" -ne 137 ] || fail "vlan-inventory-status $* did not end within 10 s"
}

# The status's row of a switch in its table.
status_row() { grep -a "^${1//./\\.} " "$work/st.out"; }

# Fails when a file holds a control byte other than LF.
expect_no_raw_control() {
  ! tr -d '\n' <"$1" | LC_ALL=C grep -q '[[:cntrl:]]' ||
    fail "$2 holds raw control bytes: $(od -c "$1" | head -5)"
}

case $case_name in
  typical)
    # Without --save: the report, and nothing written where the run stands.
    start_sim --vlans typical --sessions 2
    mkdir "$work/cwd"
    tool_args=()
    cd "$work/cwd" || exit 1
    run_tool
    cd / || exit 1
    expect_status 0
    expect_report "$expected_dir/typical.txt"
    [ -z "$(ls -A "$work/cwd")" ] || fail "a run without --save wrote: $(ls -A "$work/cwd")"
    # With it: the same report and the same bytes to the switch, then the record.
    tool_args=(--save "$rec")
    run_tool
    expect_status 0
    expect_report "$expected_dir/typical.txt"
    expect_no_stderr
    wait_sim
    [ "$(sed -n 's/^session 1 received: //p' "$work/sim.log")" = "$(sed -n 's/^session 2 received: //p' "$work/sim.log")" ] ||
      fail "the switch got other bytes with --save: $(cat "$work/sim.log")"
    want_files=$'127.0.0.1.prom 644\n127.0.0.1/.lock 600\n127.0.0.1/history.jsonl 644\n127.0.0.1/inventory.json 644\n127.0.0.1/last-run.json 644\n127.0.0.1/report.txt 644'
    [ "$(record_files)" = "$want_files" ] || fail "record files: $(record_files)"
    cmp -s "$own/report.txt" "$work/out" || fail "report.txt is not the report as written"
    want_vlans=$(tr ',' '\n' <<<"$typical_list" | jq -R -s -c 'split("\n") | map(select(. != "") | split("=") | {id: (.[0] | tonumber), name: .[1]})')
    expect_jq "$own/inventory.json" "(.vlans | tojson) == $(jq -c -n --argjson v "$want_vlans" '$v | tojson')" .vlans
    expect_jq "$own/inventory.json" '.schema == 1 and .switch == "127.0.0.1" and .program == "vlan-inventory '"${VINV_E2E_VERSION:?}"'"' .
    expect_jq "$own/inventory.json" '.complete == true and .changes == {since: null, added: [], removed: [], renamed: []}' .
    expect_jq "$own/inventory.json" '(.started | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$")) and (.duration_ms | type) == "number"' .
    expect_jq "$own/inventory.json" '(now - (.started | fromdate)) | fabs < 600' .started
    # The order of the fields is part of the format.
    expect_jq "$own/inventory.json" 'keys_unsorted == ["schema","switch","program","started","id","duration_ms","complete","vlans","changes"]' keys_unsorted
    expect_jq "$own/last-run.json" 'keys_unsorted == ["schema","switch","program","started","duration_ms","ok","consecutive_failures","vlan_changes_total","failure","record"]' keys_unsorted
    started=$(jq -r .started "$own/inventory.json")
    expect_jq "$own/last-run.json" '.ok == true and .consecutive_failures == 0 and .failure == null and .started == "'"$started"'"' .
    # The record's id, and last-run.json naming it.
    expect_jq "$own/inventory.json" '.id | test("^[0-9a-f]{16}$")' .id
    [ "$(jq -r .record "$own/last-run.json")" = "$(jq -r .id "$own/inventory.json")" ] ||
      fail "last-run.json names record $(jq -r .record "$own/last-run.json"), inventory.json is $(jq -r .id "$own/inventory.json")"
    expect_metrics_valid "$rec/127.0.0.1.prom"
    [ "$(metric vlan_inventory_consecutive_failures)" = 0 ] || fail "consecutive_failures $(metric vlan_inventory_consecutive_failures)"
    [ "$(metric vlan_inventory_last_run_success)" = 1 ] || fail "last_run_success $(metric vlan_inventory_last_run_success)"
    [ "$(metric vlan_inventory_vlans)" = 15 ] || fail "vlans metric $(metric vlan_inventory_vlans)"
    [ "$(metric vlan_inventory_listing_complete)" = 1 ] || fail "listing_complete $(metric vlan_inventory_listing_complete)"
    [ "$(metric vlan_inventory_vlan_changes)" = 0 ] || fail "vlan_changes $(metric vlan_inventory_vlan_changes)"
    # A first record changes nothing; the program says what it is (a test
    # build talks telnet).
    [ "$(change_totals)" = "0 0 0" ] || fail "change counters of a first record: $(change_totals)"
    expect_failure_kind ""
    [ "$(metric_of vlan_inventory_build_info "version=\"${VINV_E2E_VERSION:?}\",transport=\"telnet\"")" = 1 ] ||
      fail "build_info: $(grep '^vlan_inventory_build_info' "$rec/127.0.0.1.prom")"
    epoch=$(jq -r '.started | fromdate' "$own/inventory.json")
    for m in last_success_timestamp_seconds last_run_timestamp_seconds; do
      [ "$(metric "vlan_inventory_$m")" = "$epoch" ] || fail "$m $(metric "vlan_inventory_$m"), want $epoch"
    done
    ;;
  vlans-4094)
    # The largest table over 205 pager breaks, each followed by CR and the
    # sequence that clears the line: every VLAN once, its name right.
    start_sim --vlans 4094 --page-lines 20 --pager-clear '\r\e[2K' --sessions 1
    run_tool
    expect_status 0
    expect_no_stderr
    [ "$(grep -a -o $'\r\e\\[2K' "$own/report.txt" | wc -l)" -eq 205 ] || fail "not 205 cleared pager lines in the report"
    expect_jq "$own/inventory.json" '.vlans | length == 4094' '.vlans | length'
    expect_jq "$own/inventory.json" '[.vlans[] | select(.name != ("VLAN" + ("000" + (.id | tostring))[-4:]))] == []' \
      '[.vlans[] | select(.name != ("VLAN" + ("000" + (.id | tostring))[-4:]))][:5]'
    expect_jq "$own/inventory.json" '[.vlans[].id] == [range(1; 4095)]' '[.vlans[].id][:5]'
    expect_jq "$own/inventory.json" '.complete' .complete
    [ "$(metric vlan_inventory_vlans)" = 4094 ] || fail "vlans metric $(metric vlan_inventory_vlans)"
    expect_metrics_valid "$rec/127.0.0.1.prom"
    echo "the record's first lines:"
    head -n 12 "$own/inventory.json"
    # A switch that sends nothing to clear the line: the next row follows the
    # kept "-" on the same line.
    stop_sim
    start_sim --vlans 4094 --page-lines 20 --sessions 1
    run_tool
    expect_status 0
    expect_jq "$own/inventory.json" '[.vlans[] | [.id, .name]] == [range(1; 4095) | [., "VLAN" + ("000" + tostring)[-4:]]]' \
      '.vlans | length'
    ;;
  unit-umask)
    # The units run with UMask=0077; the record stays readable by the other
    # users who read it (the status, scripts, node_exporter), and only its
    # owner may write there. A switch folder that was there keeps its mode.
    start_sim --vlans typical --sessions 2
    umask 0077
    run_tool
    expect_status 0
    expect_no_stderr
    want_files=$'127.0.0.1.prom 644\n127.0.0.1/.lock 600\n127.0.0.1/history.jsonl 644\n127.0.0.1/inventory.json 644\n127.0.0.1/last-run.json 644\n127.0.0.1/report.txt 644'
    [ "$(record_files)" = "$want_files" ] || fail "record files under umask 0077: $(record_files)"
    [ "$(stat -c %a "$own")" = 755 ] || fail "the switch folder made under umask 0077 has mode $(stat -c %a "$own"), want 755"
    chmod 0750 "$own"
    run_tool
    expect_status 0
    [ "$(stat -c %a "$own")" = 750 ] || fail "a run changed the mode of an existing switch folder to $(stat -c %a "$own")"
    ;;
  odd-names)
    # NUL, high bytes, Latin-1, the telnet IAC WILL ECHO bytes, and valid
    # UTF-8: the JSON stays valid, a name that is not UTF-8 keeps its bytes in
    # name_hex, a valid one has none.
    start_sim --vlans '1=HEARTH_GROVE,10=NUL\x00BYTE,20=LATIN\xe9\xc3\xa9\x80\xfe,30=IAC\xff\xfb\x01NAME,40=GR\xc3\x9c\xc3\x9fE,50=\xc3' --sessions 1
    run_tool
    expect_status 0
    expect_no_stderr
    expect_jq "$own/inventory.json" '[.vlans[].id] == [1,10,20,30,40,50]' '[.vlans[].id]'
    expect_jq "$own/inventory.json" '.vlans[1] == {id: 10, name: "NUL\u0000BYTE"}' '.vlans[1]'
    expect_jq "$own/inventory.json" '.vlans[2] == {id: 20, name: "LATIN\ufffdé\ufffd\ufffd", name_hex: "'"$(hex_of 'LATIN\xe9\xc3\xa9\x80\xfe')"'"}' '.vlans[2]'
    expect_jq "$own/inventory.json" '.vlans[3] == {id: 30, name: "IAC\ufffd\ufffd\u0001NAME", name_hex: "'"$(hex_of 'IAC\xff\xfb\x01NAME')"'"}' '.vlans[3]'
    expect_jq "$own/inventory.json" '.vlans[4] == {id: 40, name: "GRÜßE"}' '.vlans[4]'
    expect_jq "$own/inventory.json" '.vlans[5] == {id: 50, name: "\ufffd", name_hex: "c3"}' '.vlans[5]'
    ;;
  cut-short)
    # A prompt character inside a name ends the listing's collection: the
    # record is kept, holds the rows before it, and says it is not complete.
    start_sim --vlans '1=HEARTH_GROVE,10=SERVERS,50=CORE#1,60=TAIL' --sessions 1
    run_tool
    expect_status 0
    expect_jq "$own/inventory.json" '.complete == false and [.vlans[].id] == [1,10]' '{complete, vlans}'
    [ "$(metric vlan_inventory_listing_complete)" = 0 ] || fail "listing_complete $(metric vlan_inventory_listing_complete)"
    expect_metrics_valid "$rec/127.0.0.1.prom"
    ;;
  cut-carried)
    # A listing cut short by a prompt character in a name, where the cut
    # falls: the first row, a middle one, the last one, and in a first
    # record. The cut run keeps what it saw (an addition, a rename of whole
    # rows), carries the rest of the last good record as not seen, and
    # removes nothing; the next whole listing renames the cut VLAN for real
    # and removes another. The journal holds those changes and no other, its
    # replay is inventory.json after every run, the questions answer from
    # the carried VLANs, and every report is the run's without --save.
    base='1=HEARTH_GROVE,10=SERVERS,20=CLIENTS,30=VOICE,40=PRINTERS,50=WIFI_STAFF'
    printf 'vid,name\n1,HEARTH_GROVE\n10,SERVERS\n20,CLIENTS\n30,VOICE\n40,PRINTERS\n50,WIFI_STAFF\n' >"$work/plan.csv"
    # A run without --save, then the same with it: the same report and exit
    # status; then the journal replays to the record.
    saved_run() {
      start_sim --vlans "$1" --sessions 2
      tool_args=()
      run_tool
      cp "$work/out" "$work/plain.out"
      plain_status=$status
      tool_args=(--save "$rec")
      run_tool
      wait_sim
      expect_status "$plain_status"
      expect_status 0
      cmp -s "$work/plain.out" "$work/out" || fail "$name: the report with --save differs from the run's without"
      expect_journal_replays "$name" "$own"
    }
    n=0
    while IFS='|' read -r name first cut where not_seen cut_changes whole changes missing; do
      n=$((n + 1))
      rec=$work/rec$n own=$rec/127.0.0.1
      mkdir "$rec"
      base_started=null
      if [ "$first" != - ]; then
        saved_run "$first"
        base_started=$(jq .started "$own/inventory.json")
        sleep 1.1  # a later "started"
      fi
      saved_run "$cut"
      cut_started=$(jq -r .started "$own/inventory.json")
      expect_jq "$own/inventory.json" ".complete == false and .cut == $where" '{complete, cut}'
      expect_jq "$own/inventory.json" "[.vlans[] | select(.last_seen) | .id] == [$not_seen]
        and all(.vlans[] | select(.last_seen); .last_seen == $base_started)" '.vlans'
      expect_jq "$own/inventory.json" '.changes.removed == []' .changes
      [ "$(metric vlan_inventory_listing_complete)" = 0 ] || fail "$name: listing_complete $(metric vlan_inventory_listing_complete)"
      why=$(jq -r '.cut | "cut at listing line \(.line), VLAN \(.vlan): a '"'"'\(.by)'"'"' in its row ends the switch'"'"'s reply"' "$own/inventory.json")
      status "$rec"
      status_row 127.0.0.1 | grep -qF "$why" || fail "$name: the table's row: $(status_row 127.0.0.1)"
      status --json "$rec"
      # shellcheck disable=SC2016  # jq's $variables
      expect_jq "$work/st.out" '.switches[0].last_good.cut.why == $why' '.switches[0].last_good' --arg why "$why"
      status --history "$rec"
      ! grep -q '   - ' "$work/st.out" || fail "$name: --history has removals: $(cat "$work/st.out")"
      if [ "$first" = - ]; then
        grep -qF "* first record: $(jq '.vlans | length' "$own/inventory.json") VLANs, $why" "$work/st.out" ||
          fail "$name: --history does not say the first record was cut short: $(cat "$work/st.out")"
      fi
      status --html "$rec"
      grep -qF "$(sed -e "s/'/\\&#39;/g" -e 's/>/\&gt;/g' <<<"$why")" "$work/st.out" || fail "$name: the page does not say where the listing was cut"
      ! grep -q '<td>- ' "$work/st.out" || fail "$name: the page lists removals: $(grep -o '<td>- [^<]*' "$work/st.out")"
      if [ -n "$not_seen" ]; then
        [ "$(grep -o 'not seen, last seen [0-9TZ:-]*' "$work/st.out" | sort -u)" = "not seen, last seen $(jq -r . <<<"$base_started")" ] ||
          fail "$name: the page's marks: $(grep -o 'not seen[^<]*' "$work/st.out" | sort | uniq -c)"
        status --vlan "${not_seen##*,}" --json "$rec"
        # shellcheck disable=SC2016  # jq's $variables
        expect_jq "$work/st.out" '.switches[0] | .present and .last_seen == $t' . --argjson t "$base_started"
      fi
      status --listing 127.0.0.1 --at "$cut_started" --json "$rec"
      expect_jq "$work/st.out" "[.[] | select(.last_seen) | .id] == [$not_seen]" .
      status --plan "$work/plan.csv" --json "$rec"
      expect_jq "$work/st.out" "[.switches[0].missing[].id] == [$missing]" .switches
      sleep 1.1
      saved_run "$whole"
      expect_jq "$own/inventory.json" '.complete and (has("cut") | not) and ([.vlans[] | select(has("last_seen"))] == [])' .
      # Every change since the first line: exactly the ones each listing made.
      got=$(jq -sr '[.[1:][] | (.added[] | "+\(.id) \(.name)"), (.removed[] | "-\(.id) \(.name)"),
                     (.renamed[] | "~\(.id) \(.from) -> \(.to)")] | join(", ")' "$own/history.jsonl")
      [ "$got" = "${cut_changes:+$cut_changes, }$changes" ] ||
        fail "$name: the journal's changes: $got, want ${cut_changes:+$cut_changes, }$changes"
      # The time of the cut still says what was not seen then; now none is.
      status --listing 127.0.0.1 --at "$cut_started" --json "$rec"
      expect_jq "$work/st.out" "[.[] | select(.last_seen) | .id] == [$not_seen]" .
      status --listing 127.0.0.1 --json "$rec"
      expect_jq "$work/st.out" '[.[] | select(has("last_seen"))] == []' .
    done <<EOF
first row|$base|1=HEARTH#GROVE,10=SERVERS,20=CLIENTS,30=VOICE,40=PRINTERS,50=WIFI_STAFF|{line: 10, vlan: 1, by: "#"}|1,10,20,30,40,50||1=HEARTH_GROVE_2,10=SERVERS,20=CLIENTS,30=VOICE,50=WIFI_STAFF|-40 PRINTERS, ~1 HEARTH_GROVE -> HEARTH_GROVE_2|
middle row|$base|1=HEARTH_GROVE,10=SERVERS,15=NEW_LAB,20=CLIENTS,30=VOICE#2,40=PRINTERS,50=WIFI_STAFF|{line: 14, vlan: 30, by: "#"}|30,40,50|+15 NEW_LAB|1=HEARTH_GROVE,15=NEW_LAB,20=CLIENTS,30=VOICE_2,40=PRINTERS,50=WIFI_STAFF|-10 SERVERS, ~30 VOICE -> VOICE_2|
last row|$base|1=HEARTH_GROVE,10=SERVER_ROOM,20=CLIENTS,30=VOICE,40=PRINTERS,50=WIFI>STAFF|{line: 15, vlan: 50, by: ">"}|50|~10 SERVERS -> SERVER_ROOM|1=HEARTH_GROVE,10=SERVER_ROOM,30=VOICE,40=PRINTERS,50=WIFI_STAFF_2|-20 CLIENTS, ~50 WIFI_STAFF -> WIFI_STAFF_2|
first record|-|1=HEARTH_GROVE,10=SERVERS,20=CLIENTS,30=VOICE#2,40=PRINTERS,50=WIFI_STAFF|{line: 13, vlan: 30, by: "#"}|||1=HEARTH_GROVE,20=CLIENTS,30=VOICE_2,40=PRINTERS,50=WIFI_STAFF|+30 VOICE_2, +40 PRINTERS, +50 WIFI_STAFF, -10 SERVERS|30,40,50
EOF
    ;;
  listing-file)
    # A listing replayed from a file, as captured from a switch: the report
    # holds its bytes, the record its rows (a repeat keeps the first).
    {
      printf '\r\n Captured roster\r\n\r\n  a\r\n  b\r\n  c\r\n  Segment Label\r\n  ------- -----\r\n'
      printf '      5   FIRST\r\n   0012   ZEROS   \r\n      5   AGAIN\r\n   4095   TOO_HIGH\r\n'
    } >"$work/listing"
    start_sim --listing-file "$work/listing" --page-lines 3 --pager-clear '\r\e[2K' --sessions 1
    run_tool
    expect_status 0
    grep -a -q 'Captured roster' "$work/out" || fail "the report lacks the replayed listing"
    expect_jq "$own/inventory.json" '.vlans == [{id: 5, name: "FIRST"}, {id: 12, name: "ZEROS"}]' .vlans
    ;;
  changes)
    # One VLAN added, one removed and one renamed between two good runs.
    start_sim --vlans typical --sessions 1
    run_tool
    expect_status 0
    stop_sim
    cp "$own/inventory.json" "$work/first.json"
    first_started=$(jq -r .started "$work/first.json")
    sleep 1.1  # a later "started"
    start_sim --vlans "$(sed -e 's/60=GUEST WIFI/60=VISITORS/' -e 's/,999=QUARANTINE//' <<<"$typical_list"),4000=NEW_ONE" --sessions 1
    run_tool
    expect_status 0
    expect_no_stderr
    cmp -s "$own/previous.json" "$work/first.json" || fail "previous.json is not the first record byte for byte"
    expect_jq "$own/inventory.json" '.changes == {since: "'"$first_started"'", added: [4000], removed: [999], renamed: [{id: 60, from: "GUEST WIFI", to: "VISITORS"}]}' .changes
    [ "$(metric vlan_inventory_vlan_changes)" = 3 ] || fail "vlan_changes $(metric vlan_inventory_vlan_changes)"
    echo "changes between the two runs: $(jq -c .changes "$own/inventory.json")"
    [ "$(change_totals)" = "1 1 1" ] || fail "change counters after one of each: $(change_totals)"
    # The counters go on over a failed run, which keeps them, and a good one
    # that undoes each change.
    stop_sim
    run_tool
    expect_status 1
    [ "$(change_totals)" = "1 1 1" ] || fail "change counters after a failed run: $(change_totals)"
    expect_failure_kind "connect failed"
    start_sim --vlans typical --sessions 1
    sleep 1.1
    run_tool
    expect_status 0
    [ "$(metric vlan_inventory_vlan_changes)" = 3 ] || fail "vlan_changes $(metric vlan_inventory_vlan_changes)"
    [ "$(change_totals)" = "2 2 2" ] || fail "change counters after a second of each: $(change_totals)"
    expect_failure_kind ""
    expect_metrics_valid "$rec/127.0.0.1.prom"
    ;;
  failed-after-good)
    # A good run, then one the switch refuses: the record stays as it was,
    # last-run.json says why, the metrics keep the last success. Then one
    # more failed run and a good one: the failures in a row go 0, 1, 2, 0 in
    # last-run.json and in the metrics.
    good_run
    sleep 1.1
    run_tool
    expect_status 1
    expect_stderr '^vlan-inventory: connect failed: 127\.0\.0\.1:23: Connection refused$'
    expect_failed_run_kept "connect failed" "127.0.0.1:23: Connection refused"
    expect_failures_in_a_row() {
      expect_jq "$own/last-run.json" ".consecutive_failures == $1" .consecutive_failures
      [ "$(metric vlan_inventory_consecutive_failures)" = "$1" ] ||
        fail "consecutive_failures metric $(metric vlan_inventory_consecutive_failures), want $1"
    }
    expect_failures_in_a_row 1
    run_tool
    expect_status 1
    expect_failures_in_a_row 2
    expect_metrics_valid "$rec/127.0.0.1.prom"
    start_sim --vlans typical --sessions 1
    run_tool
    expect_status 0
    stop_sim
    expect_failures_in_a_row 0
    expect_jq "$own/last-run.json" '.ok' .ok
    ;;
  lock)
    # A run holds DIR/127.0.0.1 while the switch keeps it waiting; a second
    # run for that switch ends at once without a packet, one for another
    # switch goes ahead.
    start_sim --vlans typical --banner-delay-ms 4000
    "$tool" --save "$rec" >"$work/first.out" 2>"$work/first.err" &
    first=$!
    for _ in $(seq 200); do
      [ -n "$(ss -Htn state established '( dport = :23 )' 2>/dev/null)" ] && break
      sleep 0.02
    done
    [ -n "$(ss -Htn state established '( dport = :23 )')" ] || fail "the first run did not connect"
    sleep 0.2  # the handshake's last segment counted
    before=$(traffic_counters)
    run_tool
    expect_status 1
    expect_stderr "^vlan-inventory: cannot save: another run for 127\\.0\\.0\\.1 is saving to ${own//./\\.}\$"
    [ ! -s "$work/out" ] || fail "the refused run reported: $(cat "$work/out")"
    expect_within_ms 0 2500
    saved_tool=$tool
    tool=$other_tool
    run_tool
    tool=$saved_tool
    expect_status 1
    expect_within_ms 0 2500
    expect_jq "$rec/0.0.0.0/last-run.json" '.switch == "0.0.0.0" and .ok == false' .
    [ "$(traffic_counters)" = "$before" ] || fail "packets were sent while the first run waited"
    wait "$first" || fail "the first run failed: $(cat "$work/first.err")"
    expect_jq "$own/inventory.json" '.vlans | length == 15' '.vlans | length'
    # Before its first good run a switch has no last success; the HELP and
    # TYPE lines of both files agree, as the textfile collector needs.
    expect_metrics_valid "$rec/0.0.0.0.prom"
    [ "$(metric vlan_inventory_last_run_success 0.0.0.0)" = 0 ] || fail "0.0.0.0 last_run_success"
    ! grep -q '^vlan_inventory_last_success_timestamp_seconds' "$rec/0.0.0.0.prom" ||
      fail "0.0.0.0.prom has a last success before any"
    grep '^#' "$rec/0.0.0.0.prom" | grep -v -x -F -f <(grep '^#' "$rec/127.0.0.1.prom") >"$work/odd-help" &&
      fail "HELP or TYPE lines differ between the switches: $(cat "$work/odd-help")"
    cat "$rec/0.0.0.0.prom" "$rec/127.0.0.1.prom" | sort -u | promtool check metrics >/dev/null 2>&1 ||
      fail "the two files do not merge into valid metrics"
    stop_sim
    [ "$(grep -c '^session ' "$work/sim.log")" = 1 ] || fail "sessions: $(cat "$work/sim.log")"
    ;;
  folder-problems)
    # A DIR that cannot take the record ends the run before the echo probe:
    # exit 1, one line naming the path and the cause, not a packet sent.
    start_sim --vlans typical
    : >"$work/a-file"
    mkdir -p "$work/ro" "$work/own-file" "$work/own-ro/127.0.0.1"
    : >"$work/own-file/127.0.0.1"
    for ro in "$work/ro" "$work/own-ro/127.0.0.1"; do
      if ! { mount --bind "$ro" "$ro" && mount -o remount,bind,ro "$ro"; }; then
        fail "no read-only mount of $ro"
        finish
      fi
    done
    before=$(traffic_counters)
    [ -n "$before" ] || fail "no Icmp/Tcp counters in /proc/net/snmp"
    while IFS='|' read -r dir path cause; do
      tool_args=(--save "$dir")
      run_tool
      expect_status 1
      expect_stderr "^vlan-inventory: cannot save: ${path//./\\.}: $cause\$"
      [ ! -s "$work/out" ] || fail "$dir: the run reported: $(cat "$work/out")"
    done <<EOF
$work/none|$work/none|No such file or directory
$work/a-file|$work/a-file|Not a directory
$work/ro|$work/ro|Read-only file system
$work/own-file|$work/own-file/127.0.0.1|Not a directory
$work/own-ro|$work/own-ro/127.0.0.1|Read-only file system
EOF
    [ "$(traffic_counters)" = "$before" ] || fail "a run that could not save sent packets"
    [ ! -e "$work/ro/127.0.0.1" ] || fail "something was made in the read-only DIR"
    expect_no_session
    umount "$work/ro" "$work/own-ro/127.0.0.1" || fail "the read-only mounts would not go"
    ;;
  usage)
    # --save needs one directory, once, and no --help or --version beside it.
    start_sim --vlans typical
    before=$(traffic_counters)
    while IFS='|' read -r args message; do
      read -ra tool_args <<<"$args"
      run_tool
      expect_status 2
      [ ! -s "$work/out" ] || fail "'$args': stdout: $(cat "$work/out")"
      [ "$(head -n 1 "$work/err")" = "vlan-inventory: $message" ] || fail "'$args': stderr: $(head -n 1 "$work/err")"
      grep -q '^Usage: vlan-inventory ' "$work/err" || fail "'$args': no usage on stderr"
    done <<EOF
--save|--save needs a directory
--save $rec --save $rec|--save is given twice
--save $rec --help|--save and --help do not go together
--version --save $rec|--save and --version do not go together
--save $rec extra|unexpected argument 'extra'
extra --save $rec|unexpected argument 'extra'
EOF
    tool_args=(--save "")
    run_tool
    expect_status 2
    [ "$(head -n 1 "$work/err")" = "vlan-inventory: --save needs a directory" ] || fail "'--save \"\"': $(head -n 1 "$work/err")"
    [ "$(traffic_counters)" = "$before" ] || fail "a usage error sent packets"
    [ -z "$(ls -A "$rec")" ] || fail "a usage error wrote: $(ls -A "$rec")"
    expect_no_session
    ;;
  full-disk)
    # A small file system that fills up: the save fails after the whole
    # report, names the file and the cause, and the last good record stays.
    mount -t tmpfs -o size=256k tmpfs "$rec" || fail "no tmpfs"
    start_sim --vlans typical --sessions 3
    run_tool
    expect_status 0
    cp -a "$own" "$work/good"
    cp "$rec/127.0.0.1.prom" "$work/good.prom"
    dd if=/dev/zero of="$rec/filler" bs=4k 2>/dev/null
    run_tool
    expect_status 1
    expect_report "$expected_dir/typical.txt"
    # previous.json is a second name of the last record, which takes no room:
    # the report is the first file the disk has no room for.
    expect_stderr "^vlan-inventory: save failed: ${own//./\\.}/report\\.txt: No space left on device\$"
    for f in inventory.json report.txt last-run.json; do
      cmp -s "$own/$f" "$work/good/$f" || fail "the failed save changed $f"
    done
    [ ! -e "$own/previous.json" ] || fail "the failed save left previous.json"
    # Not even the failed run's last-run.json fits: no metrics may say the
    # last run succeeded.
    if [ -e "$rec/127.0.0.1.prom" ]; then
      [ "$(metric vlan_inventory_last_run_success)" = 0 ] ||
        fail "after a save that could not be kept the metrics say: $(grep -v '^#' "$rec/127.0.0.1.prom")"
    fi
    # Room again: the next run keeps its record, compared with the last good one.
    rm "$rec/filler"
    run_tool
    expect_status 0
    cmp -s "$own/previous.json" "$work/good/inventory.json" || fail "previous.json is not the last good record"
    [ -z "$(find "$rec" -name '.*.tmp')" ] || fail "temporary files left: $(find "$rec" -name '.*.tmp')"
    # Taken away here, so the clean-up removes the folder it stood on.
    umount "$rec" || fail "the small file system would not unmount"
    ;;
  no-listing)
    # A good record, then runs that list no VLAN: the user-name prompt ("show
    # vlan" goes out as the name), an error reply, a listing without a row.
    # Each is a failed run: the record stays byte for byte, the metrics keep
    # the last success, the status shows the row as failed.
    good_run
    printf '\r\nUnknown command: show vlan\r\n' >"$work/error-reply"
    {
      printf '\r\n Roster\r\n\r\n  a\r\n  b\r\n  c\r\n  Segment Label\r\n  ------- -----\r\n'
      printf '  (none configured)\r\n'
    } >"$work/no-row"
    no_row="the reply to 'show vlan' held no VLAN row"
    while IFS='|' read -r sim_args why; do
      read -ra args <<<"$sim_args"
      start_sim "${args[@]}" --sessions 1
      sleep 1.1  # a later "started"
      run_tool
      stop_sim
      expect_status 1
      [ "$(cat "$work/err")" = "vlan-inventory: no listing: $why" ] || fail "$sim_args: stderr: $(cat "$work/err")"
      expect_failed_run_kept "no listing" "$why"
      status "$rec"
      [ "$st_rc" -eq 1 ] || fail "$sim_args: status exit $st_rc"
      status_row 127.0.0.1 | grep -q " no listing .* failed  " || fail "$sim_args: status row: $(status_row 127.0.0.1)"
    done <<EOF
--vlans typical --username|the switch asked for a user name (its 'Username' prompt) instead of showing a command prompt, so the reply to 'show vlan' held no VLAN row
--listing-file $work/error-reply|$no_row
--listing-file $work/no-row|$no_row
--vlans 0|$no_row
EOF
    ;;
  others-locks)
    # Another user (nobody) holds every lock it can take on every path under
    # DIR while a run saves: the run saves all the same.
    chmod 755 "$work"
    mkdir -m 777 "$work/held"
    start_sim --vlans typical --sessions 2
    run_tool
    expect_status 0
    first=$(jq -r .started "$own/inventory.json")
    holders=()
    n=0
    while IFS= read -r path; do
      n=$((n + 1))
      # The holder is the process started here, so it can be ended by its id.
      # shellcheck disable=SC2016  # $1 and $2 are the inner shell's
      as_nobody sh -c 'exec 9<"$1" && flock -x -n 9 && : >"$2" && exec sleep 30' - "$path" \
        "$work/held/$n" >/dev/null 2>&1 &
      holders+=("$!:$n:$path")
    done < <(find "$rec")
    held=()
    for h in "${holders[@]}"; do
      pid=${h%%:*} rest=${h#*:}
      for _ in $(seq 100); do
        [ -e "$work/held/${rest%%:*}" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
      [ -e "$work/held/${rest%%:*}" ] && held+=("${rest#*:}")
    done
    printf '%s\n' "${held[@]}" | grep -qx "$own" || fail "nobody could not hold the lock of $own (held: ${held[*]})"
    echo "nobody holds locks on: ${held[*]}"
    sleep 1.1
    run_tool
    expect_status 0
    expect_no_stderr
    expect_jq "$own/inventory.json" '.started != "'"$first"'" and (.vlans | length) == 15' .started
    for h in "${holders[@]}"; do kill "${h%%:*}" 2>/dev/null; done
    wait
    wait_sim
    ;;
  planted)
    # In a DIR that everyone can write, another user plants a link or a
    # folder of theirs at DIR/ADDRESS: refused before any traffic, nothing
    # written through it.
    chmod 755 "$work"
    chmod 1777 "$rec"
    mkdir -m 777 "$work/elsewhere"
    start_sim --vlans typical
    before=$(traffic_counters)
    as_nobody ln -s "$work/elsewhere" "$own"
    run_tool
    expect_status 1
    expect_stderr "^vlan-inventory: cannot save: ${own//./\\.}: is a symbolic link, not a folder of its own\$"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "written through the link: $(ls -A "$work/elsewhere")"
    rm "$own"
    as_nobody mkdir -m 777 "$own"
    run_tool
    expect_status 1
    expect_stderr "^vlan-inventory: cannot save: ${own//./\\.}: belongs to user $(id -u nobody), not to the user that saves \\(0\\)\$"
    [ -z "$(ls -A "$own")" ] || fail "written into nobody's folder: $(ls -A "$own")"
    [ "$(traffic_counters)" = "$before" ] || fail "a refused run sent packets"
    [ -z "$(find "$rec" -name '*.prom')" ] || fail "metrics written: $(find "$rec" -name '*.prom')"
    expect_no_session
    # A FIFO or a file of nobody's at the name a fixed temporary file of the
    # metrics would have in DIR: the save neither waits on it nor fails.
    rm -r "$own"
    start_sim --vlans typical --sessions 2
    run_limit_s=10
    for planted in fifo file; do
      if [ "$planted" = fifo ]; then
        as_nobody mkfifo -m 666 "$rec/.127.0.0.1.prom.tmp"
      else
        # shellcheck disable=SC2016  # $1 is the inner shell's
        as_nobody sh -c 'echo planted >"$1" && chmod 666 "$1"' - "$rec/.127.0.0.1.prom.tmp"
      fi
      run_tool
      expect_status 0
      expect_no_stderr
      expect_metrics_valid "$rec/127.0.0.1.prom"
      [ "$(metric vlan_inventory_last_run_success)" = 1 ] || fail "$planted: last_run_success $(metric vlan_inventory_last_run_success)"
      [ "$(stat -c %U "$rec/127.0.0.1.prom")" = root ] || fail "$planted: the metrics belong to $(stat -c %U "$rec/127.0.0.1.prom")"
      if [ "$planted" = file ]; then
        [ "$(cat "$rec/.127.0.0.1.prom.tmp")" = planted ] || fail "nobody's file was written"
      fi
      rm "$rec/.127.0.0.1.prom.tmp"
    done
    wait_sim
    # A record file another user put into the switch's folder (one its owner
    # let everyone write): refused by the status, named on the row.
    chmod 777 "$own"
    # shellcheck disable=SC2016  # $1 is the inner shell's
    as_nobody sh -c 'cp "$1/last-run.json" "$1/new" && mv -f "$1/new" "$1/last-run.json"' - "$own"
    status "$rec"
    [ "$st_rc" -eq 1 ] || fail "a planted last-run.json: status exit $st_rc"
    status_row 127.0.0.1 | grep -qF "last-run.json: belongs to user $(id -u nobody), not to the folder's owner (0)" ||
      fail "a planted last-run.json: row: $(status_row 127.0.0.1)"
    ;;
  not-files)
    # A FIFO, a sparse 200 GB file, a link to a good record, and a good record
    # padded one byte past the bound where a record's file should be: the save
    # and the status end within seconds, the problem named on its row, the
    # other rows listed. One padded to exactly the bound is read by both. A
    # small file system: the big file takes no room.
    mount -t tmpfs -o size=48m tmpfs "$rec" || fail "no tmpfs"
    "$other_tool" --save "$rec" >/dev/null 2>&1
    start_sim --vlans typical
    run_limit_s=10
    run_tool
    expect_status 0
    bound=$((16 << 20))
    for what in fifo sparse link over bound; do
      for file in inventory.json last-run.json; do
        run_tool
        expect_status 0
        cp "$own/previous.json" "$work/prev.json"
        cp "$own/$file" "$work/$file"
        rm "$own/$file"
        case $what in
          fifo)
            mkfifo "$own/$file"
            problem="$file: not a regular file (a FIFO)"
            ;;
          sparse)
            truncate -s 200G "$own/$file"
            problem="$file: larger than a record may be (16 MiB)"
            ;;
          link)
            ln -s "$work/$file" "$own/$file"
            problem="$file: not a regular file (a symbolic link)"
            ;;
          over | bound)
            # Blanks after the JSON, which a reader takes.
            size=$bound
            problem=
            if [ "$what" = over ]; then
              size=$((bound + 1))
              problem="$file: larger than a record may be (16 MiB)"
            fi
            { cat "$work/$file"; head -c "$((size - $(stat -c %s "$work/$file")))" /dev/zero | tr '\0' ' '; } >"$own/$file"
            ;;
        esac
        if [ -z "$problem" ]; then
          status "$rec"
          status_row 127.0.0.1 | grep -q ' ok$' || fail "$what $file: row: $(status_row 127.0.0.1) $(cat "$work/st.err")"
          status --json "$rec"
          jq -e '.switches | map(select(.switch == "127.0.0.1"))[0].problems == []' "$work/st.out" >/dev/null ||
            fail "$what $file: --json: $(head -c 600 "$work/st.out")"
          run_tool
          expect_status 0
          expect_no_stderr
          if [ "$file" = inventory.json ]; then
            [ "$(stat -c %s "$own/previous.json")" -eq "$bound" ] || fail "$what $file: previous.json is not the record of the bound"
          fi
          continue
        fi
        status "$rec"
        [ "$st_rc" -eq 1 ] || fail "$what $file: status exit $st_rc"
        status_row 127.0.0.1 | grep -qF "$problem" || fail "$what $file: row: $(status_row 127.0.0.1) $(cat "$work/st.err")"
        status_row 0.0.0.0 | grep -q "send failed" || fail "$what $file: the other row: $(cat "$work/st.out")"
        status --json "$rec"
        jq -e --arg p "$problem" '.switches | map(select(.switch == "127.0.0.1"))[0].problems | index($p)' \
          "$work/st.out" >/dev/null || fail "$what $file: --json: $(head -c 600 "$work/st.out")"
        status --csv "$rec"
        status --changes 127.0.0.1 "$rec"
        run_tool
        expect_within_ms 0 5000
        expect_status 0
        if [ "$file" = inventory.json ]; then
          [ "$(cat "$work/err")" = "vlan-inventory: previous record left aside: $own/$problem; compared with nothing" ] ||
            fail "$what $file: stderr: $(cat "$work/err")"
          cmp -s "$own/previous.json" "$work/prev.json" || fail "$what $file: previous.json not kept as it was"
        else
          expect_no_stderr
        fi
        { [ -f "$own/$file" ] && [ ! -L "$own/$file" ] && [ "$(stat -c %s "$own/$file")" -lt 100000 ]; } ||
          fail "$what $file: not replaced by a record"
      done
    done
    stop_sim
    umount "$rec" || fail "the small file system would not unmount"
    ;;
  control-names)
    # Names with LF, ESC, BEL and DEL through two runs: --changes has one line
    # per change and no raw control byte, --csv gives the names exactly.
    start_sim --vlans '1=HEARTH_GROVE,20=TITLE\x1b]0;pwned\x07,30=PLAIN' --sessions 1
    run_tool
    expect_status 0
    stop_sim
    start_sim --vlans '1=LINE1\n- 1 HEARTH_GROVE,20=TITLE\x1b]0;pwned\x07,40=DEL\x7fBEL\x07' --sessions 1
    run_tool
    expect_status 0
    stop_sim
    status --changes 127.0.0.1 "$rec"
    [ "$st_rc" -eq 0 ] || fail "--changes exit $st_rc: $(cat "$work/st.err")"
    printf '%s\n' '+ 40 DEL\x7fBEL\x07' '- 30 PLAIN' '~ 1 HEARTH_GROVE -> LINE1\x0a- 1 HEARTH_GROVE' >"$work/want"
    cmp -s "$work/want" "$work/st.out" || fail "--changes: $(cat -A "$work/st.out")"
    expect_no_raw_control "$work/st.out" "--changes"
    # The table shows no VLAN names, but a failure's message: one with
    # control bytes, as a record may hold it, shows escaped on its row.
    cp "$own/last-run.json" "$work/last-run.json"
    jq -c '.ok = false | .consecutive_failures = 1 | .failure = {kind: "connect failed", message: "TITLE\u001b]0;pwned\u0007 BEL\u0007"}' \
      "$work/last-run.json" >"$own/last-run.json"
    status "$rec"
    expect_no_raw_control "$work/st.out" "the table"
    status_row 127.0.0.1 | grep -qF 'TITLE\x1b]0;pwned\x07 BEL\x07' || fail "the table's row: $(status_row 127.0.0.1 | cat -A)"
    cp "$work/last-run.json" "$own/last-run.json"
    status --csv "$rec"
    printf 'vid,name,switches\r\n1,"LINE1\n- 1 HEARTH_GROVE",127.0.0.1\r\n20,TITLE\033]0;pwned\a,127.0.0.1\r\n40,DEL\177BEL\a,127.0.0.1\r\n' >"$work/want"
    cmp -s "$work/want" "$work/st.out" || fail "--csv: $(cat -A "$work/st.out")"
    ;;
  odd-previous)
    # What stands where the last record should be and is none is read the
    # same way by the save and by the status: named, never compared.
    start_sim --vlans typical
    run_tool
    expect_status 0
    cp "$own/inventory.json" "$work/good.json"
    # An older good record as previous.json: it stays as it was, the last
    # good record before the new one.
    sed -e 's/"name": "SERVERS"/"name": "SERVERS_BEFORE"/' "$work/good.json" >"$work/prev.json"
    # Each why as the status's --json gives it exactly, written as the lines
    # for a person show it (control bytes as \xNN).
    while IFS='|' read -r edit why; do
      sed -e "$edit" "$work/good.json" >"$own/inventory.json"
      cmp -s "$own/inventory.json" "$work/good.json" && fail "'$edit' changed nothing"
      cp "$work/prev.json" "$own/previous.json"
      status --json "$rec"
      jq -e --arg p "inventory.json: $(printf '%b' "$why")" '.switches[0].problems == [$p]' "$work/st.out" >/dev/null ||
        fail "'$edit': the status says: $(jq -c '.switches[0].problems' "$work/st.out")"
      run_tool
      expect_status 0
      [ "$(cat "$work/err")" = "vlan-inventory: previous record left aside: $own/inventory.json: $why; compared with nothing" ] ||
        fail "'$edit': stderr: $(cat -A "$work/err")"
      expect_jq "$own/inventory.json" '.changes == {since: null, added: [], removed: [], renamed: []}' .changes
      cmp -s "$own/previous.json" "$work/prev.json" || fail "'$edit': previous.json not kept as it was"
      [ "$(metric vlan_inventory_vlan_changes)" = 0 ] || fail "'$edit': vlan_changes $(metric vlan_inventory_vlan_changes)"
    done <<'EOF'
s/"switch": "127.0.0.1"/"switch": "10.9.9.9"/; s/"name": "SERVERS"/"name": "OTHER"/|the record of 10.9.9.9, not of this switch
s/"schema": 1/"schema": 2/|schema 2, newer than this program reads (1)
s/"vlans": \[/"vlans": [], "vlans": [/|damaged (key 'vlans' given twice)
s/"duration_ms": [0-9]*/"duration_ms": 18446744073709551615/|damaged (number 18446744073709551615 is out of range)
s/"id": 10,/"id": 1,/|VLAN 1 is listed twice
s/"switch": "127.0.0.1"/"switch": "10.0.0.9\\u001b]0;pwned\\u0007"/|the record of 10.0.0.9\x1b]0;pwned\x07, not of this switch
s/"started": "[^"]*"/"started": "x\\u001b[2J"/|'started' is not a UTC time (x\x1b[2J)
s/"since": null/"since": "y\\u0007"/|'changes.since' is not a UTC time (y\x07)
EOF
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac

finish
