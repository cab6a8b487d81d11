#!/bin/sh
# Sets the Installed-Size of a .deb to what its files take: CPack sizes each
# file through its symbolic links, so every vlan-inventory-ADDRESS link of a
# fleet would count as a whole program (ten thousand links: over a gigabyte,
# and apt would refuse a host that has the few megabytes it needs). Counted
# as dpkg-gencontrol does: a regular file its size in KiB rounded up, any
# other entry 1. Only the control member is rewritten, in place, its entries
# in their order.
#
#   DebInstalledSize.sh PACKAGE.deb
set -eu
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
size=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { s += int(($3 + 1023) / 1024); next } { s += 1 } END { print s }')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
member=$(ar t "$deb" | grep '^control\.tar')
[ "$member" = control.tar.gz ] || { echo "DebInstalledSize.sh: $member: only control.tar.gz is handled" >&2; exit 1; }
ar x "$deb" "$member"
mkdir c
tar -xzf "$member" -C c
tar -tzf "$member" >entries
touch -r c/control stamp
sed -i "s/^Installed-Size: .*/Installed-Size: $size/" c/control
touch -r stamp c/control
grep -qx "Installed-Size: $size" c/control || { echo "DebInstalledSize.sh: no Installed-Size in control" >&2; exit 1; }
rm "$member"
(cd c && tar --owner=root:0 --group=root:0 --no-recursion -T ../entries -cf - | gzip -9n >"../$member")
ar r "$deb" "$member"
