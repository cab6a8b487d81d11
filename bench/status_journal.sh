#!/bin/bash
# What the journal's questions cost over a large fleet: builds
# vlan-inventory-status (Release, in build-bench), writes a fleet of records
# each with a journal (history.jsonl) into a scratch folder, and times
# --history --since 7d, --vlan and --conflicts with GNU time, pinned to one
# core. Prints a table; asserts nothing.
#
#   bench/status_journal.sh [--runs N] [--switches N] [--lines N]
# --switches: switches (default 10000), each with 15 VLANs and a journal of
# --lines lines (default 100), one every two days back from an hour ago.
# VINV_BENCH_BUILD_DIR overrides the build directory, TMPDIR the place of
# the scratch folder.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VINV_BENCH_BUILD_DIR:-$src_dir/build-bench}
runs=5
count=10000
lines=100
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --switches) count=$2; shift 2 ;;
    --lines) lines=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--switches N] [--lines N]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/status_lib.sh
. "$src_dir/bench/status_lib.sh"
build_status bench/status_journal.sh

# The fleet: switch 10.X.Y.Z with an inventory.json as a saving run writes it
# and a journal whose first line lists its 15 VLANs and whose later lines
# add VLAN 500 and take it away by turns; one switch in 50 names VLAN 10
# "Servers" where the others say "SERVERS".
dir=$work/fleet
now=$(date -u +%s)
fleet_folders "$dir" "$count"
awk -v dir="$dir" -v now="$now" -v lines="$lines" '
  function utc(t) { return strftime("%Y-%m-%dT%H:%M:%SZ", t, 1) }
  BEGIN {
    split("1 10 20 30 40 50 60 70 80 99 100 110 200 300 999", ids, " ")
    split("HEARTH_GROVE SERVERS CLIENTS VOICE PRINTERS WIFI_STAFF GUEST_WIFI CAMERAS " \
          "BUILDING_AUTOMATION MANAGEMENT DMZ BACKUP LAB_TEST CONFERENCE_ROOMS_AND_TRAINING_01 " \
          "QUARANTINE", names, " ")
    started = now - 3600
  }
  {
    n++
    names[2] = n % 50 == 0 ? "Servers" : "SERVERS"
    body = ""; first = ""
    for (k = 1; k <= 15; k++) {
      body = body sprintf("    {\n      \"id\": %d,\n      \"name\": \"%s\"\n    }%s\n", ids[k], names[k],
                          k < 15 ? "," : "")
      first = first sprintf("%s{\"id\":%d,\"name\":\"%s\"}", k > 1 ? "," : "", ids[k], names[k])
    }
    inv = dir "/" $1 "/inventory.json"
    printf "{\n  \"schema\": 1,\n  \"switch\": \"%s\",\n  \"program\": \"vlan-inventory 1.0.0\",\n" \
           "  \"started\": \"%s\",\n  \"duration_ms\": 412,\n  \"complete\": true,\n  \"vlans\": [\n%s  ],\n" \
           "  \"changes\": {\n    \"since\": \"%s\",\n    \"added\": [],\n    \"removed\": [],\n" \
           "    \"renamed\": []\n  }\n}\n", $1, utc(started), body, utc(started - 86400) >inv
    close(inv)
    journal = dir "/" $1 "/history.jsonl"
    t = started - 2 * 86400 * (lines - 1)
    printf "{\"started\":\"%s\",\"since\":null,\"added\":[%s],\"removed\":[],\"renamed\":[]}\n",
           utc(t), first >journal
    for (l = 1; l < lines; l++) {
      t += 2 * 86400
      change = sprintf("{\"id\":500,\"name\":\"TEMP_%d\"}", l)
      printf "{\"started\":\"%s\",\"since\":\"%s\",\"added\":[%s],\"removed\":[%s],\"renamed\":[]}\n",
             utc(t), utc(t - 86400), l % 2 ? change : "", l % 2 ? "" : sprintf("{\"id\":500,\"name\":\"TEMP_%d\"}", l - 1) >journal
    }
    close(journal)
  }' "$work/addresses"

echo "vlan-inventory-status's journal questions over a generated fleet (in the page"
echo "cache), ${pin[*]:-unpinned}, $runs runs each, medians; $(nproc) cores"
echo
echo "$count switches of 15 VLANs, $lines journal lines each ($(du -sh "$dir" | cut -f1) of records):"
printf '  %-28s %9s %9s %12s %12s\n' case "wall ms" "cpu ms" "peak KiB" "out bytes"
measure "$dir" "--history --since 7d" --history --since 7d
measure "$dir" "--history --since 7d --json" --history --since 7d --json
measure "$dir" "--vlan 10" --vlan 10
measure "$dir" "--vlan 500" --vlan 500
measure "$dir" "--conflicts" --conflicts
