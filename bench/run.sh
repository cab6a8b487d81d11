#!/bin/bash
# Builds the benchmark (Release, in its own build directory) and runs it,
# printing its table. Nothing is asserted; CI only builds it. It runs pinned
# to one core (taskset, when there is one), the tool, the simulator and the
# save's floor alike, so their CPU figures compare.
#
#   bench/run.sh [--runs N] [--samples] [--dialog-only]
# VINV_BENCH_BUILD_DIR overrides the build directory (default build-bench),
# VINV_BENCH_CPU the core (default 0).
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VINV_BENCH_BUILD_DIR:-$src_dir/build-bench}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ! { cmake -S "$src_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVLAN_INVENTORY_BENCH=ON &&
       cmake --build "$build_dir" --target vlan-inventory-bench -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench/run.sh: build failed" >&2
  exit 1
fi
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${VINV_BENCH_CPU:-0}"); fi
"${pin[@]}" "$build_dir/bench/vlan-inventory-bench" "$@"
