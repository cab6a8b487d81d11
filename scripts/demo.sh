#!/bin/sh
# Builds vlan-inventory for 127.0.0.1 in build-demo and runs it once against
# the bundled simulated switch, inside a private network namespace: the echo
# probe and port 23 there belong to this run, so no root is needed. Missing
# Debian packages are installed when run as root, else named.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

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

echo "demo.sh: building in build-demo"
cmake -S . -B build-demo -DSWITCH_ADDRESS=127.0.0.1 -DVLAN_INVENTORY_TESTS=OFF \
  -DVLAN_INVENTORY_BENCH=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target vlan-inventory switch-sim >/dev/null

# The run gets a PID namespace too, with the inner shell as its first
# process: whatever ends that shell (the run's end, a failure, Ctrl-C, a
# killed unshare through --kill-child) makes the kernel end the simulated
# switch with it.
echo "demo.sh: running build-demo/src/vlan-inventory against the simulated switch"
status=0
# shellcheck disable=SC2016  # the inner script expands its own variables
PATH="$PATH:/usr/sbin:/sbin" unshare -rn --pid --fork --kill-child sh -c '
  ip link set lo up || { echo "demo.sh: could not bring up loopback in the namespace" >&2; exit 1; }
  sim=build-demo/sim/switch-sim pid_file=build-demo/switch-sim.pid
  if ! "$sim" --port 23 --sessions 1 --background "$pid_file" >build-demo/switch-sim.out 2>&1; then
    echo "demo.sh: the simulated switch did not start:" >&2
    cat build-demo/switch-sim.out >&2
    exit 1
  fi
  status=0
  build-demo/src/vlan-inventory || status=$?
  "$sim" --stop "$pid_file" || true
  exit "$status"' || status=$?
echo "demo.sh: vlan-inventory exited $status; the simulated switch has ended"
exit "$status"
