#!/bin/bash
# What the status's pages cost: builds vlan-inventory-status (Release, in
# build-bench), writes a fleet of records each with a journal into a scratch
# folder, and times --html --output-dir (index.html and a page per switch)
# with GNU time, pinned to one core, and the one page (--html) beside it;
# then the pages' sizes. Prints a table; asserts nothing.
#
#   bench/status_pages.sh [--runs N] [--switches N] [--lines N]
# --switches: switches (default 1000) of 100 VLANs each, with a journal of
# --lines lines (default 100): the first lists 99 VLANs, the later ones, one
# every 6 hours up to an hour ago, add VLAN 500 and take it away by turns.
# One switch in 20 failed at its last run, one in 50 names VLAN 10
# "Servers" where the others say "SERVERS". VINV_BENCH_BUILD_DIR overrides
# the build directory, TMPDIR the place of the scratch folder.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VINV_BENCH_BUILD_DIR:-$src_dir/build-bench}
runs=5
count=1000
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
build_status bench/status_pages.sh

dir=$work/fleet
now=$(date -u +%s)
fleet_folders "$dir" "$count"
awk -v dir="$dir" -v now="$now" -v lines="$lines" '
  function utc(t) { return strftime("%Y-%m-%dT%H:%M:%SZ", t, 1) }
  BEGIN { started = now - 3600 }
  {
    n++
    ten = n % 50 == 0 ? "Servers" : "SERVERS"
    body = ""; first = ""
    for (k = 1; k <= 99; k++) {
      name = k == 10 ? ten : sprintf("VLAN%04d", k)
      body = body sprintf("    {\n      \"id\": %d,\n      \"name\": \"%s\"\n    },\n", k, name)
      first = first sprintf("%s{\"id\":%d,\"name\":\"%s\"}", k > 1 ? "," : "", k, name)
    }
    # The journal ends with VLAN 500 added when its later lines are odd.
    last = (lines - 1) % 2 ? sprintf("TEMP_%d", lines - 1) : ""
    if (last != "") body = body sprintf("    {\n      \"id\": 500,\n      \"name\": \"%s\"\n    },\n", last)
    sub(/,\n$/, "\n", body)
    inv = dir "/" $1 "/inventory.json"
    printf "{\n  \"schema\": 1,\n  \"switch\": \"%s\",\n  \"program\": \"vlan-inventory 1.0.0\",\n" \
           "  \"started\": \"%s\",\n  \"duration_ms\": 412,\n  \"complete\": true,\n  \"vlans\": [\n%s  ],\n" \
           "  \"changes\": {\n    \"since\": \"%s\",\n    \"added\": [],\n    \"removed\": [],\n" \
           "    \"renamed\": []\n  }\n}\n", $1, utc(started), body, utc(started - 21600) >inv
    close(inv)
    failed = n % 20 == 0
    run = dir "/" $1 "/last-run.json"
    printf "{\n  \"schema\": 1,\n  \"switch\": \"%s\",\n  \"program\": \"vlan-inventory 1.0.0\",\n" \
           "  \"started\": \"%s\",\n  \"duration_ms\": 412,\n  \"ok\": %s,\n  \"failure\": %s\n}\n",
           $1, utc(failed ? now - 1800 : started), failed ? "false" : "true",
           failed ? "{\n    \"kind\": \"connect failed\",\n    \"message\": \"" $1 ":23: Connection refused\"\n  }" : "null" >run
    close(run)
    journal = dir "/" $1 "/history.jsonl"
    t = started - 21600 * (lines - 1)
    printf "{\"started\":\"%s\",\"since\":null,\"added\":[%s],\"removed\":[],\"renamed\":[]}\n",
           utc(t), first >journal
    for (l = 1; l < lines; l++) {
      t += 21600
      printf "{\"started\":\"%s\",\"since\":\"%s\",\"added\":[%s],\"removed\":[%s],\"renamed\":[]}\n",
             utc(t), utc(t - 21600), l % 2 ? sprintf("{\"id\":500,\"name\":\"TEMP_%d\"}", l) : "",
             l % 2 ? "" : sprintf("{\"id\":500,\"name\":\"TEMP_%d\"}", l - 1) >journal
    }
    close(journal)
  }' "$work/addresses"

site=$work/site
mkdir "$site"
echo "vlan-inventory-status's pages over a generated fleet (records in the page cache,"
echo "pages written to $(df --output=fstype "$site" | tail -n 1)), ${pin[*]:-unpinned}, $runs runs each, medians; $(nproc) cores"
echo
echo "$count switches of 100 VLANs, $lines journal lines each ($(du -sh "$dir" | cut -f1) of records):"
printf '  %-28s %9s %9s %12s %12s\n' case "wall ms" "cpu ms" "peak KiB" "out bytes"
measure "$dir" "--html (the one page)" --html
measure "$dir" "--html --output-dir" --html --output-dir "$site"
pages=$(find "$site" -name '*.html' | wc -l)
largest=$(find "$site" -name '*.html' ! -name index.html -printf '%s %f\n' | sort -n | tail -n 1)
echo
echo "  $pages pages, $(du -sh "$site" | cut -f1) in all; index.html $(stat -c %s "$site/index.html") bytes;"
echo "  the largest switch page: ${largest#* } (${largest%% *} bytes)"
