#!/bin/sh
# Builds vlan-inventory for 127.0.0.1 in build-demo (or $VINV_DEMO_BUILD_DIR)
# and runs it twice against the bundled simulated switch, inside a private
# network namespace: the echo probe and port 23 there belong to this run, so
# no root is needed. The first run's report is shown with its control bytes
# made visible, since the switch's escape sequences would otherwise drive the
# terminal; the second keeps its record (--save) in a temporary folder, which
# vlan-inventory-status then reads. Missing Debian packages are installed
# when run as root, else named.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
build=${VINV_DEMO_BUILD_DIR:-build-demo}

# shellcheck disable=SC2086  # one word per package
vinv_need_packages demo.sh $VINV_PACKAGES_DEMO
vinv_need_tool demo.sh cmake cmake
vinv_need_tool demo.sh c++ g++
vinv_need_tool demo.sh make make
vinv_need_tool demo.sh ip iproute2
vinv_need_tool demo.sh unshare util-linux
if ! why=$(unshare -rn true 2>&1); then
  echo "demo.sh: 'unshare -rn' failed, so no private network namespace for the run:" \
       "${why:-no reason given} (user namespaces may be off: sysctl kernel.unprivileged_userns_clone)" >&2
  exit 1
fi

echo "demo.sh: building in $build"
cmake -S . -B "$build" -DSWITCH_ADDRESS=127.0.0.1 -DVLAN_INVENTORY_TESTS=OFF \
  -DVLAN_INVENTORY_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vlan-inventory switch-sim vlan-inventory-status >/dev/null
records=$(mktemp -d "${TMPDIR:-/tmp}/vlan-inventory-demo.XXXXXX")

# The runs get a PID namespace too, with the inner shell as its first
# process: whatever ends that shell (the runs' end, a failure, Ctrl-C, a
# killed unshare through --kill-child) makes the kernel end the simulated
# switch with it.
echo "demo.sh: running $build/src/vlan-inventory against the simulated switch"
status=0
# shellcheck disable=SC2016  # the inner script expands its own variables
PATH="$PATH:/usr/sbin:/sbin" unshare -rn --pid --fork --kill-child sh -c '
  build=$1 records=$2
  ip link set lo up || { echo "demo.sh: could not bring up loopback in the namespace" >&2; exit 1; }
  sim=$build/sim/switch-sim pid_file=$build/switch-sim.pid
  if ! "$sim" --port 23 --sessions 2 --background "$pid_file" >"$build/switch-sim.out" 2>&1; then
    echo "demo.sh: the simulated switch did not start:" >&2
    cat "$build/switch-sim.out" >&2
    exit 1
  fi
  echo "demo.sh: its report, with control bytes made visible (cat -v: ESC shows as ^[, CR as ^M):"
  { status=0; "$build/src/vlan-inventory" || status=$?; echo "$status" >"$build/run.status"; } |
    cat -v
  status=$(cat "$build/run.status")
  echo "demo.sh: vlan-inventory exited $status"
  if [ "$status" -eq 0 ]; then
    echo "demo.sh: a second run, with --save $records (its report, the same, is kept there)"
    "$build/src/vlan-inventory" --save "$records" >/dev/null || status=$?
    echo "demo.sh: vlan-inventory --save exited $status"
  fi
  "$sim" --stop "$pid_file" || true
  exit "$status"' sh "$build" "$records" || status=$?
echo "demo.sh: the simulated switch has ended"
[ "$status" -eq 0 ] || exit "$status"

echo "demo.sh: vlan-inventory-status $records, the fleet's table from the kept record:"
"$build/src/status/vlan-inventory-status" "$records" || status=$?
echo "demo.sh: the record stays in $records (rm -r it when done); read on in"
echo "  doc/report.md (the report line by line), doc/records.md (what --save keeps, jq, alerts),"
echo "  doc/status.md (vlan-inventory-status) and the README's 'Build it for your switch'"
exit "$status"
