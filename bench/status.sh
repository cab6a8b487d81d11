#!/bin/bash
# What vlan-inventory-status costs over a large fleet: builds it (Release, in
# build-bench), writes two fleets of records into a scratch folder, and times
# the table, --json, --csv, --netbox-csv and --plan over each with GNU time,
# pinned to one core (the plan is the fleet's own import file with one VLAN
# left out and one renamed, so every switch has two lines of drift); then the
# page (--html) over a fleet of switches of 100 VLANs, and the time headless
# Chromium takes to its load event on that page, when chromium is there.
# Prints a table; asserts nothing.
#
#   bench/status.sh [--runs N] [--switches N] [--large N] [--page N]
# --switches: switches of typical size (default 10000); --large: switches of
# 4,094 VLANs (default 1000); --page: switches of 100 VLANs for the page
# (default 1000). VINV_BENCH_BUILD_DIR overrides the build
# directory, TMPDIR the place of the scratch folder.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VINV_BENCH_BUILD_DIR:-$src_dir/build-bench}
runs=5
typical_count=10000
large_count=1000
page_count=1000
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --switches) typical_count=$2; shift 2 ;;
    --large) large_count=$2; shift 2 ;;
    --page) page_count=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--switches N] [--large N] [--page N]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/status_lib.sh
. "$src_dir/bench/status_lib.sh"
build_status bench/status.sh

# make_fleet DIR COUNT VLANS: COUNT switches 10.X.Y.Z, each with last-run.json
# and an inventory.json of VLANS VLANs as a saving run writes them (one
# switch in 20 failed at its last run, one in 50 with a rename).
make_fleet() {
  local dir=$1 count=$2 vlans=$3
  fleet_folders "$dir" "$count"
  awk -v dir="$dir" -v vlans="$vlans" '
    function typical_name(k) {
      split("HEARTH_GROVE SERVERS CLIENTS VOICE PRINTERS WIFI_STAFF GUEST_WIFI CAMERAS " \
            "BUILDING_AUTOMATION MANAGEMENT DMZ BACKUP LAB_TEST CONFERENCE_ROOMS_AND_TRAINING_01 " \
            "QUARANTINE", names, " ")
      return names[k]
    }
    BEGIN {
      split("1 10 20 30 40 50 60 70 80 99 100 110 200 300 999", typical_ids, " ")
      body = ""
      for (k = 1; k <= vlans; k++) {
        if (vlans == 15) { id = typical_ids[k]; name = typical_name(k) }
        else { id = k; name = sprintf("VLAN%04d", k) }
        body = body sprintf("    {\n      \"id\": %d,\n      \"name\": \"%s\"\n    }%s\n", id, name,
                            k < vlans ? "," : "")
      }
    }
    {
      n++
      started = "2026-12-20T03:17:00Z"
      failed = n % 20 == 0
      inv = dir "/" $1 "/inventory.json"
      printf "{\n  \"schema\": 1,\n  \"switch\": \"%s\",\n  \"program\": \"vlan-inventory 1.0.0\",\n" \
             "  \"started\": \"%s\",\n  \"duration_ms\": 412,\n  \"complete\": true,\n  \"vlans\": [\n%s  ],\n" \
             "  \"changes\": {\n    \"since\": \"2026-12-19T03:17:00Z\",\n    \"added\": [],\n" \
             "    \"removed\": [],\n    \"renamed\": [%s]\n  }\n}\n", $1, started, body,
             n % 50 == 0 ? "\n      {\"id\": 10, \"from\": \"Servers\", \"to\": \"SERVERS\"}\n    " : "" >inv
      close(inv)
      run = dir "/" $1 "/last-run.json"
      printf "{\n  \"schema\": 1,\n  \"switch\": \"%s\",\n  \"program\": \"vlan-inventory 1.0.0\",\n" \
             "  \"started\": \"%s\",\n  \"duration_ms\": 412,\n  \"ok\": %s,\n  \"failure\": %s\n}\n",
             $1, failed ? "2026-12-20T04:17:00Z" : started, failed ? "false" : "true",
             failed ? "{\n    \"kind\": \"connect failed\",\n    \"message\": \"" $1 ":23: Connection refused\"\n  }" : "null" >run
      close(run)
    }' "$work/addresses"
}

echo "vlan-inventory-status over generated fleets (records as a saving run writes them,"
echo "in the page cache), ${pin[*]:-unpinned}, $runs runs each, medians; $(nproc) cores"
for fleet in "typical:$typical_count:15" "large:$large_count:4094"; do
  IFS=: read -r name count vlans <<<"$fleet"
  dir=$work/$name
  make_fleet "$dir" "$count" "$vlans"
  echo
  echo "$count switches of $vlans VLANs ($(du -sh "$dir" | cut -f1) of records):"
  printf '  %-28s %9s %9s %12s %12s\n' case "wall ms" "cpu ms" "peak KiB" "out bytes"
  measure "$dir" "table"
  measure "$dir" "--json" --json
  measure "$dir" "--csv" --csv
  measure "$dir" "--netbox-csv" --netbox-csv
  "$status_tool" --netbox-csv "$dir" | sed -e '/^20,/d' -e 's/^10,[^,]*,/10,SERVER_ROOM,/' >"$work/plan.csv"
  measure "$dir" "--plan (2 lines a switch)" --plan "$work/plan.csv"
  rm -rf "$dir"
done

dir=$work/page
make_fleet "$dir" "$page_count" 100
echo
echo "$page_count switches of 100 VLANs ($(du -sh "$dir" | cut -f1) of records):"
printf '  %-28s %9s %9s %12s %12s\n' case "wall ms" "cpu ms" "peak KiB" "out bytes"
measure "$dir" "--html" --html
cp "$work/out" "$work/page.html"
if command -v chromium >/dev/null && command -v python3 >/dev/null; then
  sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
  : >"$work/loads"
  for ((r = 1; r <= runs; r++)); do
    profile=$(mktemp -d "$work/profile.XXXXXX")
    python3 "$src_dir/tests/page/browse.py" "file://$work/page.html" -- chromium --headless \
      --disable-gpu --disable-quic --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
      2>/dev/null | sed -n 's/.*"load_ms": \([0-9]*\).*/\1/p' >>"$work/loads"
    rm -rf "$profile"
  done
  printf '  %-28s %9s\n' "chromium to its load event" "$(median <"$work/loads")"
else
  echo "  (no chromium or python3 here: the page's load in a browser is not measured)"
fi
