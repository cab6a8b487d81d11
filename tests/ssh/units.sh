#!/bin/bash
# The SSH build's units and package scripts as cmake --install and configure
# write them: the single service and the fleet's template take the login's
# key and password as systemd credentials from /etc/vlan-inventory (each
# with its stand-in, so the one not used fails no start) and name
# known_hosts read-only; the page's units get none of it; AF_INET stays the
# only socket family; systemd-analyze verify is clean and security counts
# nothing new against them and no higher exposure than against the telnet
# build's service. The postinst, run into a scratch root, makes
# /etc/vlan-inventory 0750 for the units' group and puts no key there.
#
#   units.sh SSH_BUILD_DIR SOURCE_DIR
set -u
build=$1 src=$2
PATH=$PATH:/usr/sbin:/sbin
command -v systemd-analyze >/dev/null ||
  { echo "SKIP: systemd-analyze not found (Debian package systemd)" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

grep -q '^SWITCH_TRANSPORT:[A-Z]*=ssh$' "$build/CMakeCache.txt" ||
  { echo "FAIL: $build is no SSH build" >&2; exit 1; }
out=$(cmake --install "$build" --prefix "$work/prefix" 2>&1) || { echo "$out"; echo "FAIL: cmake --install" >&2; exit 1; }
units=$work/prefix/lib/systemd/system
want_lines=(
  "LoadCredential=switch-ssh-key:/etc/vlan-inventory/switch-ssh-key"
  "SetCredential=switch-ssh-key:\\n"
  "LoadCredential=switch-ssh-password:/etc/vlan-inventory/switch-ssh-password"
  "SetCredential=switch-ssh-password:\\n"
  "ReadOnlyPaths=-/etc/vlan-inventory/known_hosts"
)
# The telnet build's service, from the same tree's unit: the figure to hold.
cmake -DUNIT_SOURCE="$src/systemd/vlan-inventory.service" -DUNIT_OUTPUT="$work/telnet.service" \
  -DBINDIR="$work/prefix/bin" -DSWITCH_ADDRESS=127.0.0.1 -P "$src/cmake/SystemdUnits.cmake" ||
  fail "the unit writer failed for the telnet service"

# systemd-analyze's security report of UNIT, made once into $work/NAME.security;
# then its overall figure and the settings it marks exposed, from that file.
security() { systemd-analyze security --offline=yes --no-pager "$1" >"$work/$2.security" 2>/dev/null; }
exposure() { sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$work/$1.security"; }
exposures() { sed -n 's/^✗ \([^ ]*\) .*/\1/p' "$work/$1.security" | sort; }
security "$work/telnet.service" telnet
telnet_figure=$(exposure telnet)
exposures telnet >"$work/telnet.exposures"

for service in "$units/vlan-inventory.service" "$units/vlan-inventory@.service"; do
  name=${service##*/}
  [ -f "$service" ] || { fail "no $service"; continue; }
  for line in "${want_lines[@]}"; do
    [ "$(grep -cxF -- "$line" "$service")" -eq 1 ] || fail "$name: want the one line '$line'"
  done
  [ "$(grep '^RestrictAddressFamilies=' "$service")" = "RestrictAddressFamilies=AF_INET" ] ||
    fail "$name: $(grep '^RestrictAddressFamilies=' "$service"), want AF_INET alone"
  grep -qx 'ProtectSystem=strict' "$service" || fail "$name: not ProtectSystem=strict"
  # Everything from the first credential line on is in the [Service] section.
  awk '/^\[/ { section = $0 } /^LoadCredential=/ && section != "[Service]" { bad = 1 } END { exit bad }' \
    "$service" || fail "$name: a credential line outside [Service]"
  unit=$service
  if [ "$name" = vlan-inventory@.service ]; then
    unit=$units/vlan-inventory@127.0.0.11.service  # an instance, with its drop-in
    [ -e "$unit" ] || ln -s "vlan-inventory@.service" "$unit"
  fi
  if ! MANPATH=$work/prefix/share/man systemd-analyze verify --man=no "$unit" >"$work/verify" 2>&1 ||
     grep -v 'is not executable' "$work/verify" | grep -q .; then
    fail "systemd-analyze verify complains about $name: $(cat "$work/verify")"
  fi
  security "$unit" "$name"
  figure=$(exposure "$name")
  if [ -z "$figure" ] || [ -z "$telnet_figure" ]; then
    fail "no exposure figure for $name ('$figure') or the telnet service ('$telnet_figure')"
  elif awk -v a="$figure" -v b="$telnet_figure" 'BEGIN { exit !(a > b) }'; then
    fail "$name: exposure $figure, the telnet build's service $telnet_figure"
  fi
  new=$(exposures "$name" | comm -23 - "$work/telnet.exposures")
  [ -z "$new" ] || fail "$name: exposures the telnet service has not: $new"
  echo "ok: $name: exposure $figure (telnet build's service $telnet_figure), credentials from /etc/vlan-inventory"
done
for page in "$units/vlan-inventory-page.service" "$units/vlan-inventory.timer"; do
  ! grep -q 'Credential\|/etc/vlan-inventory' "$page" || fail "${page##*/} has the SSH lines"
done

# The postinst into a scratch root, with systemd-sysusers real and what
# would change this machine stood in for. It gives the folder to root and
# the units' group, which only root can do.
if [ "$(id -u)" -ne 0 ]; then
  echo "skip: the postinst's /etc/vlan-inventory: giving it to root and a group needs root"
else
  mkdir -p "$work/root/etc" "$work/root/usr/lib/sysusers.d" "$work/bin"
  cp "$work/prefix/lib/sysusers.d/vlan-inventory.conf" "$work/root/usr/lib/sysusers.d/"
  for stub in setcap deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/$stub"
    chmod +x "$work/bin/$stub"
  done
  postinst=$build/packaging/postinst
  if ! PATH=$work/bin:$PATH DPKG_ROOT=$work/root sh "$postinst" configure "" >"$work/postinst.out" 2>&1; then
    fail "postinst configure failed: $(cat "$work/postinst.out")"
  fi
  etc=$work/root/etc/vlan-inventory
  gid=$(sed -n 's/^vlan-inventory:[^:]*:\([0-9]*\):.*/\1/p' "$work/root/etc/group")
  got=$(stat -c '%a %u %g' "$etc" 2>/dev/null)
  if [ -z "$gid" ] || [ "$got" != "750 0 $gid" ]; then fail "$etc: '$got', want '750 0 $gid' (root, the units' group)"; fi
  [ -z "$(ls -A "$etc" 2>/dev/null)" ] || fail "the package put files in $etc: $(ls -A "$etc")"
  # Again, over an administrator's choice: it stays.
  chmod 0710 "$etc"
  PATH=$work/bin:$PATH DPKG_ROOT=$work/root sh "$postinst" configure 1.0.0 >/dev/null 2>&1
  [ "$(stat -c '%a' "$etc")" = 710 ] || fail "a second configure changed $etc's mode"
  [ "$failures" -eq 0 ] && echo "ok: postinst makes $etc (mode, uid, gid: $got), empty"
fi

[ "$failures" -eq 0 ] || exit 1
