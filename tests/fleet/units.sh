#!/bin/bash
# The fleet's template units as cmake --install writes them, read by the real
# systemd-analyze: each instance of the build verifies, runs its own program
# and may reach only its own address; an instance with no program of the
# build fails, and never runs another program.
#
#   units.sh FLEET_BUILD_DIR
set -u
build=$1
PATH=$PATH:/usr/sbin:/sbin
command -v systemd-analyze >/dev/null || { echo "FAIL: systemd-analyze not found: install Debian package systemd" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

IFS=';' read -ra fleet < <(sed -n 's/^SWITCH_ADDRESSES:[A-Z]*=//p' "$build/CMakeCache.txt")
[ ${#fleet[@]} -gt 0 ] || { echo "FAIL: $build is no fleet build (SWITCH_ADDRESSES is empty)" >&2; exit 1; }
prefix=$work/prefix
out=$(cmake --install "$build" --prefix "$prefix" 2>&1) || { echo "$out"; echo "FAIL: cmake --install" >&2; exit 1; }
units=$prefix/lib/systemd/system
template=$units/vlan-inventory@.service

verify() { systemd-analyze verify --man=no "$@" >"$work/verify" 2>&1; }
# What systemd makes of an instance's address lists, from its own reading of
# the unit and its drop-ins.
allow_list() {
  systemd-analyze security --offline=true --no-pager "$units/vlan-inventory@$1.service" 2>&1 |
    sed -n 's/.*IPAddressDeny= *//p' | sed 's/  .*//'
}
# The template's ExecStartPre as systemd runs it for instance $1: %i is the
# instance, $$ a dollar sign, and the words are quoted as in sh.
pre_check() {
  local line
  line=$(sed -n 's/^ExecStartPre=//p' "$template")
  line=${line//%i/$1}
  line=${line//\$\$/\$}
  eval "set -- $line"
  "$@"
}

# An instance saves where the single unit does, as the same user: the
# single unit's arguments after its program, and its User= and
# StateDirectory= (below, with the rest of its sandbox).
args=$(sed -n "s|^ExecStart=$prefix/bin/vlan-inventory ||p" "$units/vlan-inventory.service")
[[ "$args" == --save\ /var/lib/* ]] || fail "the single unit's ExecStart saves nowhere: '$args'"
grep -qxF "ExecStart=$prefix/bin/vlan-inventory-%i $args" "$template" ||
  fail "ExecStart of the template: $(grep '^ExecStart=' "$template"), want vlan-inventory-%i $args"
grep -qx 'IPAddressDeny=any' "$template" || fail "the template has no IPAddressDeny=any"
! grep -q '^IPAddressAllow=' "$template" || fail "the template allows an address itself"
for a in "${fleet[@]}"; do
  if ! verify "$units/vlan-inventory@$a.service" "$units/vlan-inventory@$a.timer" || [ -s "$work/verify" ]; then
    fail "systemd-analyze verify of vlan-inventory@$a: $(cat "$work/verify")"
  fi
  dropin=$units/vlan-inventory@$a.service.d/switch-address.conf
  [ "$(grep -v '^#' "$dropin" 2>/dev/null)" = $'[Service]\nIPAddressAllow='"$a" ] ||
    fail "the drop-in of $a: $(cat "$dropin" 2>/dev/null)"
  case $a in 127.*) want="Service defines IP address allow list with only localhost entries" ;;
             *) want="Service defines IP address allow list with non-localhost entries" ;; esac
  [ "$(allow_list "$a")" = "$want" ] || fail "vlan-inventory@$a: systemd reads its address lists as '$(allow_list "$a")'"
  pre_check "$a" >"$work/pre.out" 2>&1 || fail "the ExecStartPre check refuses $a: $(cat "$work/pre.out")"
  echo "vlan-inventory@$a: verifies; ExecStart $prefix/bin/vlan-inventory-$a; IPAddressDeny=any, IPAddressAllow=$a"
done

# An address the build has no program for, and a name whose program is not
# a switch's (the simulator).
missing=127.0.0.99
for a in "${fleet[@]}"; do [ "$a" != "$missing" ] || { fail "the fleet must not hold $missing"; exit 1; }; done
verify "$units/vlan-inventory@$missing.service" &&
  fail "systemd-analyze verify passed vlan-inventory@$missing, which has no program"
grep -qF "Command $prefix/bin/vlan-inventory-$missing is not executable" "$work/verify" ||
  fail "verify of vlan-inventory@$missing does not name its missing program: $(cat "$work/verify")"
[ "$(allow_list "$missing")" = "Service blocks all IP address ranges" ] ||
  fail "vlan-inventory@$missing: systemd reads its address lists as '$(allow_list "$missing")'"
for instance in switch-sim "$missing"; do
  rc=0
  pre_check "$instance" >"$work/pre.out" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || fail "the ExecStartPre check for '$instance' exited $rc, want 1"
  grep -qx "vlan-inventory@$instance: no program for the switch at $instance ($prefix/bin/vlan-inventory-$instance is not installed; a build with $instance in SWITCH_ADDRESSES makes one)" "$work/pre.out" ||
    fail "the ExecStartPre check for '$instance' said: $(cat "$work/pre.out")"
done
echo "vlan-inventory@$missing (no program): verify names $prefix/bin/vlan-inventory-$missing;" \
     "no address allowed; the start fails: $(cat "$work/pre.out")"

# One sandbox: every line of the single unit's [Service] section but its
# program and address lists is the template's too.
sed -n '/^\[Service\]/,/^\[/p' "$units/vlan-inventory.service" |
  grep -vE '^(\[|ExecStart=|IPAddressAllow=|IPAddressDeny=|#|$)' >"$work/single"
[ "$(wc -l <"$work/single")" -gt 20 ] || fail "the single unit's sandbox has only $(wc -l <"$work/single") lines"
while read -r line; do
  grep -qxF "$line" "$template" || fail "the template lacks the single unit's '$line'"
done <"$work/single"

timer=$units/vlan-inventory@.timer
for line in OnCalendar=daily Persistent=true RandomizedDelaySec=1h WantedBy=timers.target; do
  grep -qx "$line" "$timer" || fail "the template timer lacks $line"
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: the template units of ${fleet[*]}"
