#!/bin/bash
# The record --save keeps, as the disk sees it being written: the built
# vlan-inventory against the simulated switch, with a shim loaded into it
# (tests/support/save_calls_shim.cc) that logs the save's writes, syncs and
# renames, or fails one chosen call of them. One network namespace per case.
#
#   record.sh CASE VLAN_INVENTORY SWITCH_SIM SAVE_CALLS_SHIM CLOCK_SHIM STATUS
# CLOCK_SHIM (tests/support/clock_shim.cc) sets the tool's wall clock off;
# STATUS is vlan-inventory-status.
set -u

case_name=$1 tool=$2 sim=$3 shim=$4 clock_shim=$5 status_tool=$6

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
need_tool jq "Debian package jq"

rec=$work/rec
own=$rec/127.0.0.1
mkdir "$rec"
real_tool=$tool
tool_args=(--save "$rec")

# One run with --save and the shims loaded, given their settings.
run_save() {
  tool="env"
  tool_args=(LD_PRELOAD="$shim:$clock_shim"
             ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
             "$@" "$real_tool" --save "$rec")
  run_tool
  tool=$real_tool
  tool_args=(--save "$rec")
}

# The record as it was before a run, back in place.
restore() { rm -rf "$rec" && cp -a "$work/good" "$rec"; }

case $case_name in
  sync-order)
    # Each file of the record is synced after its last write and before it
    # is renamed into place, and the folder after the rename: else a power
    # loss can leave an empty or cut record in place of the old one, which no
    # kill shows (a killed process leaves the page cache behind). A file the
    # run did not write (previous.json, a second name of the last record,
    # synced by the run that wrote it) has nothing to sync.
    start_sim --vlans typical --sessions 2
    while IFS='|' read -r -u 3 what want_status renamed; do
      [ "$what" = "a failed run" ] && stop_sim
      rm -f "$work/calls"
      run_save VINV_CALL_LOG="$work/calls"
      expect_status "$want_status"
      awk '
        $1 == "write" { synced[$2] = 0 }
        $1 == "fsync" {
          synced[$2] = 1
          for (r in folder) if (folder[r] == $2) delete folder[r]
        }
        $1 == "rename" {
          if (($2 in synced) && !synced[$2]) print "problem: " $4 " was renamed into place unsynced since its last write"
          folder[NR] = $5
          to[NR] = $4
          n = split($4, part, "/")
          print "renamed: " part[n]
        }
        END { for (r in folder) print "problem: the folder was not synced after the rename to " to[r] }
      ' "$work/calls" >"$work/order"
      while read -r problem; do fail "$what: $problem"; done < <(sed -n 's/^problem: //p' "$work/order")
      got=$(sed -n 's/^renamed: //p' "$work/order" | sort | paste -sd ' ')
      [ "$got" = "$renamed" ] || fail "$what renamed '$got' into place, want '$renamed'"
      echo "$what: $(grep -c . "$work/calls") calls, every renamed file synced before, each folder after"
    done 3<<EOF
a first run|0|127.0.0.1.prom inventory.json last-run.json report.txt
a second run|0|127.0.0.1.prom inventory.json last-run.json previous.json report.txt
a failed run|1|127.0.0.1.prom last-run.json
EOF
    ;;
  failed-calls)
    # Each call of a save fails in its turn, once, as on a full or failing
    # disk: right after the run no temporary file of it is left in either
    # folder, and a failure on one of the record's files ends the run with
    # exit 1 and one line naming the file replaced and the cause. Both kinds
    # of save: a whole run's, over a record with a last good run, and a
    # failed run's.
    start_sim --vlans typical
    run_tool
    expect_status 0
    cp -a "$rec" "$work/good"
    # First the kernel's own refusal, at a file-size limit below the size of
    # the record's files (EFBIG; the report goes where no limit applies).
    tool=bash
    tool_args=(-c 'ulimit -f 1 && exec "$@" >/dev/null' bash "$real_tool" --save "$rec")
    run_tool
    tool=$real_tool tool_args=(--save "$rec")
    expect_status 1
    expect_stderr "^vlan-inventory: save failed: ${own//./\\.}/[a-z.-]+: File too large\$"
    left=$(find "$rec" -name '.*.tmp')
    [ -z "$left" ] || fail "a save past the file-size limit left behind: $left"
    for run in whole failed; do
      if [ "$run" = failed ]; then
        stop_sim
        want_status=1 run_lines=(-e 'vlan-inventory: connect failed: 127.0.0.1:23: Connection refused')
      else
        want_status=0 run_lines=()
      fi
      restore
      rm -f "$work/calls"
      run_save VINV_CALL_LOG="$work/calls"
      expect_status "$want_status"
      # The calls numbered by kind, as the shim counts them: KIND N PATH (a
      # rename by the name it gives).
      awk '{ n[$1]++; print $1, n[$1], ($1 == "rename" ? $4 : $3) }' "$work/calls" >"$work/numbered"
      for kind in write fchmod fsync close rename; do
        grep -q "^$kind " "$work/numbered" || fail "$run run: the shim saw no $kind of the save"
      done
      checked=0
      while read -r -u 3 kind n path; do
        restore
        run_save VINV_FAIL_CALL="$kind:$n"
        left=$(find "$rec" -name '.*.tmp')
        [ -z "$left" ] || fail "$run run, $kind $n ($path) failed: left behind: $left"
        case $kind in
          write | rename) cause='No space left on device' ;;
          fchmod) cause='Operation not permitted' ;;
          *) cause='Input/output error' ;;
        esac
        # The file the failure names: the one being replaced, or the folder.
        case $path in
          # A temporary name of its own (the metrics in DIR) ends .PID.RANDOM.tmp.
          */.*.tmp)
            named=${path%/*}/${path##*/.} named=${named%.tmp}
            [[ ! "$named" =~ ^(.*)\.[0-9]+\.[0-9]+$ ]] || named=${BASH_REMATCH[1]}
            ;;
          *) if [ "$kind" = rename ] || [ -d "$path" ]; then named=$path; else continue; fi ;;
        esac
        checked=$((checked + 1))
        want="vlan-inventory: save failed: $named: $cause"
        if [ "$path" = "$own/.report.txt.tmp" ]; then
          # The report's file is staged before the run, which it is written
          # into as it goes: failing to stage it is failing to save, before
          # anything is sent; once the run failed, the file is not kept, and
          # a failure writing it changes nothing.
          if [ "$kind" = fchmod ]; then
            want="vlan-inventory: cannot save: $named: $cause"
          elif [ "$run" = failed ]; then
            if [ "$status" -ne "$want_status" ] ||
               [ "$(grep -cvxF "${run_lines[@]}" "$work/err")" -ne 0 ]; then
              fail "$run run, $kind $n ($path) failed: exit $status, stderr '$(cat "$work/err")', want the run's alone"
            fi
            continue
          fi
        fi
        if [ "$status" -ne 1 ] || ! grep -qxF "$want" "$work/err" ||
           [ "$(grep -cvxF -e "$want" "${run_lines[@]}" "$work/err")" -ne 0 ]; then
          fail "$run run, $kind $n ($path) failed: exit $status, stderr '$(cat "$work/err")', want 1 and '$want'"
        fi
      done 3<"$work/numbered"
      [ "$checked" -gt 0 ] || fail "$run run: no call on the record's files"
      echo "$run run: each of $(wc -l <"$work/numbered") calls failed in its turn"
    done
    ;;
  duration)
    # vlan_inventory_last_run_duration_seconds is the run's duration_ms of
    # last-run.json in seconds, and covers a run of known length: the switch
    # stays silent 1.5 s after the connection, so no run ends sooner, and
    # none takes longer than its process.
    pause_ms=1500
    while IFS='|' read -r -u 3 what flags want_status; do
      read -ra sim_flags <<<"$flags"
      start_sim --banner-delay-ms "$pause_ms" --sessions 1 "${sim_flags[@]}"
      run_tool
      stop_sim
      expect_status "$want_status"
      metric=$(sed -n 's/^vlan_inventory_last_run_duration_seconds{switch="127.0.0.1"} //p' "$rec/127.0.0.1.prom")
      ms=$(jq -r .duration_ms "$own/last-run.json")
      # The metric is printed with three decimals: its digits are the ms, as
      # integers (in floating point 2.002 * 1000 is not 2002).
      { [[ "$metric" =~ ^[0-9]+\.[0-9]{3}$ ]] && [[ "$ms" =~ ^[0-9]+$ ]] &&
        [ "$((10#${metric/./}))" -eq "$ms" ]; } ||
        fail "$what: the metric says '$metric' s, last-run.json $ms ms"
      [ "$want_status" -ne 0 ] || [ "$(jq -r .duration_ms "$own/inventory.json")" = "$ms" ] ||
        fail "$what: inventory.json's duration_ms is not last-run.json's $ms"
      # GNU time gives the process's time to 10 ms.
      if [[ ! "$ms" =~ ^[0-9]+$ ]] || [ "$ms" -lt "$pause_ms" ] || [ "$ms" -gt $((elapsed_ms + 20)) ]; then
        fail "$what: duration_ms $ms, want $pause_ms..$((elapsed_ms + 20)) (the process took $elapsed_ms ms)"
      fi
      echo "$what: ${metric} s, duration_ms $ms, the process ${elapsed_ms} ms"
    done 3<<EOF
a whole run|--vlans typical|0
a failed run|--fault close-in-banner|1
EOF
    ;;
  clock-and-kills)
    # The real save under a wall clock set off (the clock shim) and killed
    # just before each of its renames (the calls shim), each kill followed
    # by the next runs: whether a journal line is a record's own is told by
    # the records' ids, never by the clock. After every run the journal, as
    # jq replays every line of it, is the record's listing; after a kill the
    # status reads the listing of the record on disk, its row follows the
    # newer of inventory.json and last-run.json, and the failures in a row
    # restart after any good record.
    base='1=HEARTH_GROVE,10=SERVERS'
    more="$base,20=DESKS"
    # The status's answer in st.out (its exit status says the fleet's state,
    # which the checks read from the answer itself).
    status() { timeout -s KILL 10 "$status_tool" "$@" "$rec" >"$work/st.out" 2>"$work/st.err" || :; }
    # A run at a clock SHIFT seconds off, against a switch with VLANS (-: no
    # switch, a failed run), with further settings for the shims.
    save_at() {
      local shift=$1 vlans=$2
      shift 2
      [ "$vlans" = - ] || start_sim --vlans "$vlans"
      run_save VINV_CLOCK_SHIFT_S="$shift" "$@"
      stop_sim
    }
    hour=3600

    # A clock set back an hour (NTP stepping a clock that ran ahead) before a
    # run with no change: the line that added VLAN 20 stays, for good.
    save_at $((-2 * hour)) "$base"
    jq -e '(now - (.started | fromdate)) > 7000' "$own/inventory.json" >/dev/null ||
      fail "the clock shim did not set the run's clock back: started $(jq -r .started "$own/inventory.json")"
    save_at $((-hour)) "$more"
    save_at $((-2 * hour)) "$more"
    expect_status 0
    for round in "after the clock was set back" "at the next run"; do
      expect_journal_replays "$round" "$own"
      status --vlan 20
      grep -q '^127\.0\.0\.1  DESKS ' "$work/st.out" || fail "$round: --vlan 20: $(cat "$work/st.out" "$work/st.err")"
      status --listing 127.0.0.1
      [ "$(cat "$work/st.out")" = "$(jq -r '.vlans[] | "\(.id) \(.name)"' "$own/inventory.json")" ] ||
        fail "$round: --listing: $(cat "$work/st.out" "$work/st.err")"
      save_at $((-2 * hour + 60)) "$more"
    done
    [ "$(grep -c . "$own/history.jsonl")" -eq 2 ] || fail "the journal: $(cat "$own/history.jsonl")"
    echo "a clock set back an hour: $(grep -c . "$own/history.jsonl") journal lines kept, replay = record"

    # A good record, a failed run; then a save that adds VLAN 20 with the
    # clock an hour behind the record, killed before each of its renames.
    rm -rf "$rec" && mkdir "$rec"
    save_at 0 "$base"
    save_at 0 -
    expect_status 1
    cp -a "$rec" "$work/good"
    good_id=$(jq -r .id "$own/inventory.json")
    rm -f "$work/calls"
    save_at "-$hour" "$more" VINV_CALL_LOG="$work/calls"
    renames=$(grep -c '^rename ' "$work/calls")
    [ "$renames" -ge 4 ] || fail "a save made $renames renames"
    for k in $(seq "$renames"); do
      restore
      start_sim --vlans "$more"
      killed=0
      # A process killed by its own shim: bash's note of it is not the test's.
      timeout -s TERM 20 env LD_PRELOAD="$shim:$clock_shim" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        VINV_CLOCK_SHIFT_S="-$hour" VINV_KILL_CALL="rename:$k" "$real_tool" --save "$rec" \
        >"$work/out" 2>"$work/err" || killed=$?
      stop_sim
      [ "$killed" -eq 137 ] || { fail "rename $k: the save was not killed (exit $killed)"; continue; }
      what="killed before rename $k of $renames ($(sed -n "/^rename /{s/^rename [^ ]* [^ ]* //;s/ .*//;p}" "$work/calls" | sed -n "${k}p" | xargs basename))"
      # Whether the killed save's record took its place.
      took=false
      [ "$(jq -r .id "$own/inventory.json")" = "$good_id" ] || took=true
      status --listing 127.0.0.1
      [ "$(cat "$work/st.out")" = "$(jq -r '.vlans[] | "\(.id) \(.name)"' "$own/inventory.json")" ] ||
        fail "$what: --listing is not the record's listing: $(cat "$work/st.out" "$work/st.err")"
      status --json
      jq -e --argjson took "$took" '.switches[0].failed == ($took | not)' "$work/st.out" >/dev/null ||
        fail "$what: the row says failed $(jq .switches[0].failed "$work/st.out"), the record's place taken: $took"
      # The next runs: a failed one (failures in a row restart after the
      # good record, when it took its place), then a good one without VLAN 20.
      save_at "-$((hour - 60))" -
      want=2
      [ "$took" = false ] || want=1
      [ "$(jq -r .consecutive_failures "$own/last-run.json")" = "$want" ] ||
        fail "$what: consecutive_failures $(jq -r .consecutive_failures "$own/last-run.json"), want $want"
      expect_journal_replays "$what, then a failed run" "$own"
      # The change counters count VLAN 20's coming when its record took its
      # place, whether or not the killed save's last-run.json did, and its
      # going at the good run after.
      totals() { jq -r '.vlan_changes_total | "\(.added) \(.removed) \(.renamed)"' "$own/last-run.json"; }
      want_totals="0 0 0"
      [ "$took" = false ] || want_totals="1 0 0"
      [ "$(totals)" = "$want_totals" ] || fail "$what, then a failed run: change counters $(totals), want $want_totals"
      save_at "-$((hour - 120))" "$base"
      expect_status 0
      expect_journal_replays "$what, then a good run" "$own"
      [ "$took" = false ] || want_totals="1 1 0"
      [ "$(totals)" = "$want_totals" ] || fail "$what, then a good run: change counters $(totals), want $want_totals"
      status --vlan 20
      if [ "$took" = true ]; then
        grep -q '^127\.0\.0\.1  -  .*removed ' "$work/st.out" || fail "$what: --vlan 20: $(cat "$work/st.out")"
      else
        [ "$(cat "$work/st.out")" = "VLAN 20 is in no switch's journal" ] || fail "$what: --vlan 20: $(cat "$work/st.out")"
      fi
      echo "$what: record's place taken: $took; replay = record after each run; failures in a row then $want"
    done
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac

finish
