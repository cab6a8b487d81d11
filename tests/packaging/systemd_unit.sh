#!/bin/bash
# The service as cmake --install writes it (cpack runs the same install
# code): systemd's start time-out comes after the tool's own run limit, so
# the journal shows the tool's line and not a killed unit; the only address
# it may reach is the one the binary was built for; systemd-analyze verify
# and security find nothing wrong. The run limit and the address are read
# from the binary's --help, not restated here. The unit writer on its own
# puts in another address too, and refuses a service without its one
# IPAddressAllow= line or with a second one. A build without a fleet
# installs no template units.
#
#   systemd_unit.sh BUILD_DIR VLAN_INVENTORY SOURCE_DIR
set -u
build=$1 tool=$2 src=$3
PATH=$PATH:/usr/sbin:/sbin
command -v systemd-analyze >/dev/null ||
  { echo "SKIP: systemd-analyze not found (Debian package systemd)" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A systemd time span in microseconds, as systemd itself reads it.
span_us() { systemd-analyze timespan "$1" 2>/dev/null | sed -n 's/^ *μs: *\([0-9]*\)$/\1/p'; }

help=$("$tool" --help) || fail "$tool --help failed"
limit_us=
if [[ "$help" =~ the\ whole\ run\ ends\ after\ ([0-9]+)\ (min|s|ms) ]]; then
  limit_us=$(span_us "${BASH_REMATCH[1]}${BASH_REMATCH[2]}")
  echo "run limit from --help: ${BASH_REMATCH[1]} ${BASH_REMATCH[2]} (${limit_us} us)"
else
  fail "$tool --help does not say 'the whole run ends after N min|s|ms': $help"
fi
address=
if [[ "$help" =~ built\ for\ the\ switch\ at\ ([0-9.]+) ]]; then
  address=${BASH_REMATCH[1]}
else
  fail "$tool --help does not name the switch it was built for: $help"
fi

out=$(cmake --install "$build" --prefix "$work/prefix" 2>&1) || { echo "$out"; fail "cmake --install failed"; exit 1; }
units=$work/prefix/lib/systemd/system
service=$units/vlan-inventory.service
[ -f "$service" ] || { fail "no $service"; exit 1; }

# A later assignment overrides an earlier one, and TimeoutSec= sets the
# start time-out too: one line of the two, or the check reads the wrong one.
mapfile -t timeouts < <(grep -E '^Timeout(Start)?Sec=' "$service")
if [ ${#timeouts[@]} -ne 1 ]; then
  fail "want one TimeoutStartSec= line, found: ${timeouts[*]:-none}"
elif [ -n "$limit_us" ]; then
  unit_us=$(span_us "${timeouts[0]#*=}")
  # The margin covers what systemd counts before the program starts and the
  # program's exit after its limit, with room for a loaded machine.
  margin_us=30000000
  if [ -z "$unit_us" ]; then
    fail "systemd does not read ${timeouts[0]}"
  elif [ "$unit_us" -lt $((limit_us + margin_us)) ]; then
    fail "${timeouts[0]} ($unit_us us) is not 30 s past the run limit ($limit_us us)"
  else
    echo "ok: ${timeouts[0]} ($unit_us us) is $(((unit_us - limit_us) / 1000000)) s past the run limit"
  fi
fi

allow=$(grep '^IPAddressAllow=' "$service")
deny=$(grep '^IPAddressDeny=' "$service")
[ "$deny" = "IPAddressDeny=any" ] || fail "want 'IPAddressDeny=any', found '$deny'"
if [ -z "$address" ] || [ "$allow" != "IPAddressAllow=$address" ]; then
  fail "want 'IPAddressAllow=$address' alone, found '${allow//$'\n'/ }'"
fi
grep -qx "ExecStart=$work/prefix/bin/vlan-inventory" "$service" ||
  fail "ExecStart= is not the installed $work/prefix/bin/vlan-inventory: $(grep ExecStart "$service")"

# Documentation= names the man page; verify runs man for it.
if ! MANPATH=$work/prefix/share/man systemd-analyze verify "$service" "$units/vlan-inventory.timer" \
     >"$work/verify" 2>&1; then
  cat "$work/verify" >&2; fail "systemd-analyze verify complains"
elif [ -s "$work/verify" ]; then
  cat "$work/verify" >&2; fail "systemd-analyze verify warns"
fi
if ! MANPATH=$work/prefix/share/man systemd-analyze security --offline=yes "$service" \
     >"$work/security" 2>"$work/security.err" || [ -s "$work/security.err" ]; then
  cat "$work/security.err" >&2; fail "systemd-analyze security --offline=yes complains"
else
  grep 'Overall exposure' "$work/security"
fi

# The writer with an address no test build has, and with the line missing.
cmake -DUNIT_SOURCE="$src/systemd/vlan-inventory.service" -DUNIT_OUTPUT="$work/other.service" \
  -DBINDIR=/opt/vinv/bin -DSWITCH_ADDRESS=10.0.0.5 -P "$src/cmake/SystemdUnits.cmake" ||
  fail "the unit writer failed for 10.0.0.5"
[ "$(grep -E '^(IPAddressAllow|ExecStart)=' "$work/other.service" 2>/dev/null)" = \
  $'ExecStart=/opt/vinv/bin/vlan-inventory\nIPAddressAllow=10.0.0.5' ] ||
  fail "the unit written for 10.0.0.5 says: $(grep -E '^(IPAddressAllow|ExecStart)=' "$work/other.service")"
grep -v '^IPAddressAllow=' "$src/systemd/vlan-inventory.service" >"$work/no-allow.service"
if out=$(cmake -DUNIT_SOURCE="$work/no-allow.service" -DUNIT_OUTPUT="$work/none.service" \
         -DBINDIR=/usr/bin -DSWITCH_ADDRESS=10.0.0.5 -P "$src/cmake/SystemdUnits.cmake" 2>&1); then
  fail "the unit writer accepted a service without IPAddressAllow="
elif [[ "$(tr -s ' \n' '  ' <<<"$out")" != *"want exactly one IPAddressAllow= line"* ]]; then
  fail "the unit writer's refusal does not say why: $out"
fi

# A second allow line in any form systemd reads (it takes blanks before the
# key and around "=") would let the unit reach that address too: the writer
# refuses it beside the placeholder, and in a template, which has none.
extra_lines=("IPAddressAllow=10.9.9.9" " IPAddressAllow=10.9.9.9" "IPAddressAllow =10.9.9.9"
             $'\tIPAddressAllow= 10.9.9.9')
for i in "${!extra_lines[@]}"; do
  extra=${extra_lines[$i]}
  awk -v extra="$extra" '{ print } /^IPAddressAllow=localhost$/ { print extra }' \
    "$src/systemd/vlan-inventory.service" >"$work/two-$i.service"
  grep -v '^IPAddressAllow=localhost$' "$work/two-$i.service" >"$work/template-$i.service"
  for row in "two-$i|10.0.0.5|want exactly one IPAddressAllow= line" \
             "template-$i||a template takes its IPAddressAllow= from drop-ins"; do
    IFS='|' read -r unit address why <<<"$row"
    if out=$(cmake -DUNIT_SOURCE="$work/$unit.service" -DUNIT_OUTPUT="$work/$unit.out.service" \
             -DBINDIR=/usr/bin -DSWITCH_ADDRESS="$address" -P "$src/cmake/SystemdUnits.cmake" 2>&1); then
      fail "the unit writer accepted '$extra' in $unit.service (address '${address}'): $(grep IPAddressAllow "$work/$unit.out.service")"
    elif [[ "$(tr -s ' \n' '  ' <<<"$out")" != *"$why"* ]]; then
      fail "the unit writer's refusal of '$extra' in $unit.service does not say why: $out"
    fi
  done
done

# A build without SWITCH_ADDRESSES installs the single units only.
if [ -z "$(sed -n 's/^SWITCH_ADDRESSES:[A-Z]*=//p' "$build/CMakeCache.txt")" ]; then
  fleet_files=$(cd "$work/prefix" && find . -name 'vlan-inventory@*')
  [ -z "$fleet_files" ] || fail "a build without SWITCH_ADDRESSES installs fleet units: ${fleet_files//$'\n'/ }"
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok: installed service: time-out past the run limit, IP traffic only to $address, verify clean"
