#!/bin/bash
# A fleet of 10,000 switches installs whole: configures and builds the tree
# with 10,000 SWITCH_ADDRESSES, runs cmake --install into a staging folder
# (DESTDIR, as a package build does, so no setcap is tried whoever runs it),
# and checks that every switch's timer link and allow-list drop-in is there
# and that CMake said nothing of its own (at this size an unquoted list in
# the install script once overran its parser).
#
#   ten_thousand_install.sh SOURCE_DIR BUILD_DIR CMAKE_ARGUMENTS...
set -u
src=$1 build=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }

list=$(for ((i = 0; i < 10000; i++)); do echo "10.$((i / 62500)).$((i / 250 % 250)).$((i % 250 + 1))"; done | paste -sd ';')
cmake -S "$src" -B "$build" "-DSWITCH_ADDRESSES=$list" "$@" >"$build.configure.log" 2>&1 ||
  { tail -n 30 "$build.configure.log"; fail "configure with 10,000 addresses"; }
cmake --build "$build" -j "$(nproc)" >"$build.build.log" 2>&1 || { tail -n 30 "$build.build.log"; fail "build"; }
stage=$build/stage
prefix=$stage/usr
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$build.install.log" 2>&1 ||
  { tail -n 30 "$build.install.log"; fail "cmake --install"; }
if grep -q '^CMake \(Warning\|Error\)' "$build.install.log"; then
  grep -A3 '^CMake \(Warning\|Error\)' "$build.install.log" | cut -c1-200 | head -n 20
  fail "cmake --install warned"
fi
units=$prefix/lib/systemd/system
timers=$(find "$units" -name 'vlan-inventory@10.*.timer' -type l -lname 'vlan-inventory@.timer' | wc -l)
dropins=$(find "$units" -path '*/vlan-inventory@10.*.service.d/switch-address.conf' -type f | wc -l)
links=$(find "$prefix/bin" -name 'vlan-inventory-10.*' -type l -lname vlan-inventory | wc -l)
[ "$timers" -eq 10000 ] || fail "$timers timer links, want 10000"
[ "$dropins" -eq 10000 ] || fail "$dropins allow-list drop-ins, want 10000"
[ "$links" -eq 10000 ] || fail "$links program links, want 10000"
grep -qx 'IPAddressAllow=10.0.39.250' "$units/vlan-inventory@10.0.39.250.service.d/switch-address.conf" ||
  fail "the last switch's drop-in does not allow its address"
rm -rf "$stage"
echo "ok: 10,000 switches installed: $links program links, $timers timer links, $dropins drop-ins, no word from CMake"
