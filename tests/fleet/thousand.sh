#!/bin/bash
# A fleet of 1,000 switches from one build: configures and builds the tree
# with 1,000 SWITCH_ADDRESSES (the one program and its links), then, inside
# a private network namespace, runs the program under its first, middle and
# last name against a simulated switch on that address, and under a name
# that is none of them.
#
#   thousand.sh SOURCE_DIR BUILD_DIR EXPECTED_DIR CMAKE_ARGUMENTS...
set -u

case_name=thousand src=$1 build=$2 expected_dir=$3
shift 3

# 127.1.X.Y, Y from 1 to 250.
addresses=()
for ((i = 0; i < 1000; i++)); do addresses+=("127.1.$((i / 250)).$((i % 250 + 1))"); done
picked=("${addresses[0]}" "${addresses[499]}" "${addresses[999]}")

if [ -z "${VINV_E2E_IN_NETNS:-}" ]; then
  list=$(IFS=';'; echo "${addresses[*]}")
  if ! cmake -S "$src" -B "$build" "-DSWITCH_ADDRESSES=$list" "$@" >"$build.configure.log" 2>&1; then
    cat "$build.configure.log"; echo "FAIL: configure with 1,000 addresses" >&2; exit 1
  fi
  cmake --build "$build" --target vlan-inventory switch-sim -j "$(nproc)" || { echo "FAIL: build" >&2; exit 1; }
  links=$(find "$build/src" -maxdepth 1 -name 'vlan-inventory-127.1.*' -type l -lname vlan-inventory | wc -l)
  [ "$links" -eq 1000 ] || { echo "FAIL: $links links vlan-inventory-127.1.* to vlan-inventory, want 1000" >&2; exit 1; }
  echo "configured and built with 1,000 addresses: one program, $links links"
fi
sim=$build/sim/switch-sim
# shellcheck source=../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"
enter_netns "$src" "$build" "$expected_dir" "$@"

for a in "${picked[@]}"; do
  ip addr add "$a/32" dev lo || { fail "cannot add $a to lo"; finish; }
  start_sim --address "$a" --vlans typical --sessions 1
  tool=$build/src/vlan-inventory-$a
  tool_args=()
  run_tool file
  expect_status 0
  expect_no_stderr
  sed "1s/^Connecting to 127\.0\.0\.1\.\.\./Connecting to $a.../" "$expected_dir/typical.txt" >"$work/want"
  expect_report "$work/want"
  wait_sim
  grep -q 'show vlan' "$work/sim.log" || fail "the switch on $a logged: $(cat "$work/sim.log")"
  echo "vlan-inventory-$a: exit $status, report = typical.txt for $a"
done

# One past the last is no switch of the build; the refusal counts them all.
before=$(traffic_counters)
tool=$work/vlan-inventory-127.1.4.1
ln -s "$build/src/vlan-inventory" "$tool"
run_tool file
expect_status 2
expect_stderr '^vlan-inventory-127\.1\.4\.1: no switch of this build has that name; .* one of its 1000 switch addresses: 127\.1\.0\.1, 127\.1\.0\.2, 127\.1\.0\.3, 127\.1\.0\.4, 127\.1\.0\.5 and 995 more$'
[ "$(traffic_counters)" = "$before" ] || fail "the refused name sent packets"
finish
