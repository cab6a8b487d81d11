#!/bin/bash
# The maintainer scripts of a fleet build, as configure writes them, run the
# way dpkg runs them for an install, an upgrade, a remove and a purge, on a
# machine where systemd runs. In a private mount namespace: /run/systemd/system
# exists, the build's installed files lie over /usr (an overlay: the programs
# and unit files the scripts look for), /etc/systemd/system and
# /var/lib/systemd start empty, and stand-ins for deb-systemd-invoke and
# systemctl (and for systemd-sysusers and setcap, which would change the
# machine) log their arguments. deb-systemd-helper is the real one, logged,
# so the links it records and purges are real. The package test runs without
# a running systemd, so there these branches are never taken.
#
# Every step must name each unit of the build, the single pair, the page's
# pair and every vlan-inventory@ADDRESS.service and .timer: an upgrade restarts them all, a
# remove stops them all (a timer left running would start a service whose
# files are gone), and a purge leaves no link to any of them.
#
#   maintainer_scripts.sh FLEET_BUILD_DIR
set -u
build=$1

if [ -z "${VINV_MAINT_IN_NS:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare -m); else ns=(unshare -rm); fi
  if ! why=$("${ns[@]}" true 2>&1); then
    echo "SKIP: needs a private mount namespace, and '${ns[*]}' fails here: ${why:-no reason given}" >&2
    exit 77
  fi
  exec "${ns[@]}" env VINV_MAINT_IN_NS=1 "$0" "$@"
fi

work=$(mktemp -d)
overlay=0
# The overlay first: it stands on $work. The rest goes with the namespace.
# Lazily, as umount itself runs from the overlay, which keeps it busy.
# shellcheck disable=SC2317  # called from the EXIT trap
cleanup() {
  [ "$overlay" -eq 0 ] || umount -l /usr
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

IFS=';' read -ra fleet < <(sed -n 's/^SWITCH_ADDRESSES:[A-Z]*=//p' "$build/CMakeCache.txt")
[ ${#fleet[@]} -gt 0 ] || die "$build is no fleet build (SWITCH_ADDRESSES is empty)"
for script in postinst prerm postrm; do
  [ -f "$build/packaging/$script" ] || die "no configured $build/packaging/$script"
done

# The units every step must name, and the timers an administrator enables.
units=(vlan-inventory.service vlan-inventory.timer vlan-inventory-page.service vlan-inventory-page.timer)
timers=(vlan-inventory.timer vlan-inventory-page.timer)
for a in "${fleet[@]}"; do
  units+=("vlan-inventory@$a.service" "vlan-inventory@$a.timer")
  timers+=("vlan-inventory@$a.timer")
done
# A template instance of a switch the build lacks, enabled by hand.
stray=vlan-inventory@127.0.0.99.timer

# The package's files, as dpkg would unpack them.
DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  die "cmake --install into $work/root: $(tail -n 20 "$work/install.log")"
[ -d "$work/root/usr/lib/systemd/system" ] || die "the install put no units in $work/root/usr/lib/systemd/system"
for dir in /etc/systemd/system /var/lib/systemd; do
  [ -d "$dir" ] || die "no $dir here: install Debian package systemd"
  mount -t tmpfs tmpfs "$dir" || die "cannot mount a tmpfs on $dir"
done
mount -t tmpfs tmpfs /run || die "cannot mount a tmpfs on /run"
mkdir -p /run/systemd/system
if ! why=$(mount -t overlay overlay -o "lowerdir=$work/root/usr:/usr" /usr 2>&1); then
  [ "$(id -u)" -ne 0 ] || die "cannot lay the build's files over /usr: $why"
  echo "SKIP: an overlay over /usr is refused in this user namespace ($why); CI runs this as root" >&2
  exit 77
fi
overlay=1
dsh_state=/var/lib/systemd/deb-systemd-helper-enabled

mkdir "$work/bin"
for cmd in deb-systemd-invoke systemctl systemd-sysusers setcap; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$work/calls" >"$work/bin/$cmd"
done
printf '#!/bin/sh\necho "deb-systemd-helper $*" >>"%s"\nexec /usr/bin/deb-systemd-helper "$@"\n' \
  "$work/calls" >"$work/bin/deb-systemd-helper"
chmod 755 "$work/bin"/*

# maint SCRIPT ARGUMENTS...: the configured script as dpkg runs it; the
# calls it made in $work/calls.
maint() {
  local script=$1 rc=0
  shift
  step="$script $*"
  : >"$work/calls"
  DPKG_MAINTSCRIPT_PACKAGE=vlan-inventory DPKG_MAINTSCRIPT_NAME=$script PATH="$work/bin:$PATH" \
    sh "$build/packaging/$script" "$@" >"$work/script.out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "$step: exit $rc: $(cat "$work/script.out")"
}

# The units the step's calls of COMMAND ACTION name, sorted, one a line
# (options before the action are passed over).
named() {
  awk -v c="$1" -v a="$2" '
    $1 != c { next }
    { i = 2; while (i <= NF && $i ~ /^--/) i++ }
    $i == a { for (i++; i <= NF; i++) print $i }' "$work/calls" | sort -u
}
sorted() { printf '%s\n' "$@" | sort -u; }

# expect_named COMMAND ACTION UNITS...: the step's calls of COMMAND ACTION
# name these units, and no other.
expect_named() {
  local command=$1 action=$2 got want
  shift 2
  got=$(named "$command" "$action")
  want=$(sorted "$@")
  [ "$got" = "$want" ] || fail "$step: '$command $action' named:"$'\n'"${got:-(nothing)}"$'\n'"want:"$'\n'"$want"
}
expect_no_call() {
  ! grep -q "^$1 $2 " "$work/calls" || fail "$step: $(grep "^$1 $2 " "$work/calls" | head -n 3)"
}

enabled() { [ -L "/etc/systemd/system/timers.target.wants/$1" ]; }
enable() { /usr/bin/systemctl --root=/ enable "$1" >/dev/null 2>&1 || fail "systemctl --root=/ enable $1"; }

# The first install starts nothing; an administrator then enables the timers.
maint postinst configure ""
grep -q '^systemd-sysusers ' "$work/calls" || fail "$step: no systemd-sysusers"
[ -z "$(named deb-systemd-invoke start; named deb-systemd-invoke try-restart)" ] ||
  fail "$step: started or restarted units: $(grep '^deb-systemd-invoke ' "$work/calls")"
for timer in "${timers[@]}"; do enable "$timer"; done

# An upgrade to the same fleet: nothing stopped on the way, every unit
# restarted after, every enabled timer's links recorded and kept.
maint prerm upgrade 9.9.9
expect_no_call deb-systemd-invoke stop
maint postrm upgrade 9.9.9
expect_no_call deb-systemd-invoke stop
maint postinst configure 9.9.8
expect_named deb-systemd-invoke try-restart "${units[@]}"
expect_no_call deb-systemd-invoke stop
expect_named deb-systemd-helper update-state "${timers[@]}"
grep -qx 'systemctl --system daemon-reload' "$work/calls" || fail "$step: no daemon-reload"
for timer in "${timers[@]}"; do
  enabled "$timer" || fail "$step: $timer is no longer enabled"
  [ -f "$dsh_state/$timer.dsh-also" ] || fail "$step: no record of $timer's links"
done
echo "upgrade: $(named deb-systemd-invoke try-restart | wc -l) units restarted, $(named deb-systemd-helper update-state | wc -l) timers' links recorded"

# The remove stops every unit before its files go; a running systemd then
# forgets them.
enable "$stray"
maint prerm remove
expect_named deb-systemd-invoke stop "${units[@]}"
echo "remove: $(named deb-systemd-invoke stop | paste -sd ' ')"
umount -l /usr || die "the build's files would not go from /usr"
overlay=0
maint postrm remove
grep -qx 'systemctl --system daemon-reload' "$work/calls" || fail "$step: no daemon-reload"

# The purge: no link to any unit of the package stays, nor a record of one,
# the stray instance's included.
for timer in "${timers[@]}" "$stray"; do
  enabled "$timer" || fail "before the purge: $timer is not enabled, so the purge shows nothing"
done
maint postrm purge
expect_named deb-systemd-helper purge vlan-inventory.timer vlan-inventory-page.timer
left=$(find /etc/systemd/system "$dsh_state" -name '*vlan-inventory*' -printf '%p\n' 2>/dev/null)
[ -z "$left" ] || fail "$step: left behind:"$'\n'"$left"

[ "$failures" -eq 0 ] || exit 1
echo "ok: the maintainer scripts of a fleet of ${#fleet[@]} name each of its ${#units[@]} units"
