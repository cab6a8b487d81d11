#!/bin/bash
# Builds the benchmark (Release, in its own build directory) and runs it,
# printing its table, then the SSH row (bench/ssh.sh: as root, an SSH build
# against OpenSSH's own client; skipped with a line otherwise). Nothing is
# asserted; CI only builds it. The table runs pinned to one core (taskset,
# when there is one), the tool, the simulator and the save's floor alike, so
# their CPU figures compare.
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
echo
# The SSH row takes the runs and the samples; the rest is the table's.
ssh_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) ssh_args+=("$1" "$2"); shift ;;
    --samples) ssh_args+=("$1") ;;
  esac
  shift
done
"$src_dir/bench/ssh.sh" "${ssh_args[@]}"
