# shellcheck shell=bash
# shellcheck disable=SC2154  # src_dir, build_dir, runs and work: set by the sourcing script
# What the status benchmarks (status.sh, status_journal.sh, status_pages.sh)
# share: the status program's Release build in build-bench, the fleet's
# folders, and its timing pinned to one core. Sourced after src_dir,
# build_dir, runs and work are set.

# build_status NAME: builds vlan-inventory-status and sets status_tool; on a
# failed build prints its log and exits 1 naming NAME.
build_status() {
  if ! { cmake -S "$src_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVLAN_INVENTORY_BENCH=ON &&
         cmake --build "$build_dir" --target vlan-inventory-status -j"$(nproc)"; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "$1: build failed" >&2
    exit 1
  fi
  status_tool=$build_dir/src/status/vlan-inventory-status
}

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c 0); fi
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure DIR LABEL ARGS...: medians of wall and CPU time and of the peak RSS.
measure() {
  local dir=$1 label=$2
  shift 2
  : >"$work/times"
  for ((r = 1; r <= runs; r++)); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "${pin[@]}" "$status_tool" "$@" "$dir" \
      >"$work/out" 2>/dev/null || true
    tail -n 1 "$work/time" >>"$work/times"
  done
  printf '  %-28s %9s %9s %12s %12s\n' "$label" \
    "$(awk '{ print $1 * 1000 }' "$work/times" | median)" \
    "$(awk '{ print ($2 + $3) * 1000 }' "$work/times" | median)" \
    "$(awk '{ print $4 }' "$work/times" | median)" \
    "$(wc -c <"$work/out")"
}

# fleet_folders DIR COUNT: COUNT switch folders 10.X.Y.Z in DIR, their
# addresses one a line in $work/addresses.
fleet_folders() {
  mkdir -p "$1"
  awk -v count="$2" 'BEGIN {
    for (i = 0; i < count; i++) print "10." int(i / 62500) "." int(i / 250) % 250 "." i % 250 + 1
  }' >"$work/addresses"
  (cd "$1" && xargs mkdir <"$work/addresses")
}
