#!/bin/sh
# Builds vlan-inventory for 127.0.0.1 and runs it once against the bundled
# simulated switch, inside a private network namespace: the echo probe and
# port 23 there belong to this run, so no root is needed.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-demo -DSWITCH_ADDRESS=127.0.0.1 -DVLAN_INVENTORY_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target vlan-inventory switch-sim >/dev/null
exec unshare -rn sh -c '
  ip link set lo up
  build-demo/sim/switch-sim --port 23 --sessions 1 >build-demo/switch-sim.out 2>&1 &
  until grep -q listening build-demo/switch-sim.out 2>/dev/null; do sleep 0.05; done
  exec build-demo/src/vlan-inventory'
