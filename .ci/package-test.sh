#!/bin/bash
# Package check, run as root on a Debian machine after the unit tests:
# builds the .deb from a configured and built tree, runs lintian on it,
# installs it, checks the installed programs' hardening with readelf, runs
# the installed tool as nobody against the installed simulated switch inside
# a network namespace of its own, then removes the package again.
#
#   .ci/package-test.sh BUILD_DIR
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }

# This check installs over vlan-inventory and purges it at the end, the
# timer's links with it: on an operator's machine that would take their
# installation away. So outside CI (which sets CI=true, on a throw-away
# machine) it refuses while dpkg knows the package, before it changes anything.
if [ "${CI:-}" != true ] && command -v dpkg-query >/dev/null 2>&1; then
  state=$(dpkg-query -W -f '${db:Status-Status}' vlan-inventory 2>/dev/null) || state=
  if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "package-test: vlan-inventory is already installed here (dpkg: $state); this check" \
         "would install over it and purge it. Nothing was changed. Remove it first" \
         "(dpkg -P vlan-inventory), or run with CI=true on a machine you can throw away." >&2
    exit 1
  fi
fi
build_dir=$(cd "$1" && pwd)

checks=0
fail() { echo "package-test: FAIL: $*" >&2; exit 1; }
ok() { checks=$((checks + 1)); echo "package-test: ok: $*"; }
step() { echo "== $*"; }
# Shows a file with CR and control characters made visible.
show() { sed -n l "$1" | sed 's/^/    /'; }

[ "$(id -u)" -eq 0 ] || fail "needs root (dpkg -i, ip netns, setpriv)"
source "$src_dir/scripts/packages.sh"
# shellcheck disable=SC2086  # one word per package
vinv_need_packages package-test.sh $VINV_PACKAGES_PACKAGE_TEST

missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (package $2)"); }
need cpack cmake
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need dpkg-parsechangelog dpkg-dev
need file file
need lintian lintian
need readelf binutils
need setcap libcap2-bin
need getcap libcap2-bin
need ip iproute2
need setpriv util-linux
need timeout coreutils
need groff groff-base
need man man-db
if [ ${#missing[@]} -gt 0 ]; then
  printf 'package-test: missing: %s\n' "${missing[@]}" >&2
  exit 1
fi

switch_address=$(sed -n 's/^SWITCH_ADDRESS:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[ -n "$switch_address" ] || fail "no SWITCH_ADDRESS in $build_dir/CMakeCache.txt"
# The simulated switch stands in for the real one on the namespace's loopback.
case "$switch_address" in
  127.*) ;;
  *) fail "the run check needs a build for a loopback SWITCH_ADDRESS (127.x.x.x), this one is for $switch_address" ;;
esac

# A fleet build (SWITCH_ADDRESSES) carries one program per listed switch,
# each with its man page link and the drop-in that gives its template
# instance its address.
IFS=';' read -ra fleet < <(sed -n 's/^SWITCH_ADDRESSES:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
fleet_files=()
[ ${#fleet[@]} -eq 0 ] ||
  fleet_files+=(./usr/lib/systemd/system/vlan-inventory@.service ./usr/lib/systemd/system/vlan-inventory@.timer)
for a in "${fleet[@]}"; do
  fleet_files+=("./usr/bin/vlan-inventory-$a" "./usr/share/man/man1/vlan-inventory-$a.1.gz"
                "./usr/lib/systemd/system/vlan-inventory@$a.service.d/switch-address.conf")
done
[ ${#fleet[@]} -eq 0 ] || echo "fleet build: ${#fleet[@]} further switches: ${fleet[*]}"

work=$(mktemp -d /tmp/vinv-pkg.XXXXXX)
chmod 755 "$work"  # nobody runs a copy of the binary from here
ns="vinv-pkg-$$"
ns_made=0
sim_pid=
installed=0
cleanup() {
  local rc=$?
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ "$ns_made" -eq 1 ]; then ip netns del "$ns" 2>/dev/null || true; fi
  if [ "$installed" -eq 1 ]; then
    dpkg -P vlan-inventory >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

step "man page lint"
for page in vlan-inventory.1 vlan-inventory-switch-sim.1 vlan-inventory-status.1; do
  groff -ww -man -z "$src_dir/man/$page" >"$work/lint" 2>&1 || true
  MANWIDTH=80 man --warnings -l "$src_dir/man/$page" 2>>"$work/lint" >/dev/null || true
  if [ -s "$work/lint" ]; then cat "$work/lint"; fail "man/$page does not render clean"; fi
  ok "man/$page renders without warnings"
done

step "cpack -G DEB in $build_dir"
rm -f "$build_dir"/vlan-inventory_*.deb
if ! (cd "$build_dir" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"; fail "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$build_dir"/vlan-inventory_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one vlan-inventory_*.deb in $build_dir, found ${#debs[@]}"
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --info "$deb"
echo "files:"
dpkg-deb --contents "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vlan-inventory ] || fail "Package is '$(field Package)'"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[ -z "$version" ] || [ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', project says '$version'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
field Depends | grep -q 'libc6' || fail "Depends '$(field Depends)' lacks libc6: dpkg-shlibdeps did not run"
maintainer=$(sed -n 's/^VLAN_INVENTORY_MAINTAINER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[ -n "$maintainer" ] || maintainer=$(dpkg-parsechangelog -l "$src_dir/packaging/changelog" -S Maintainer)
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer is '$(field Maintainer)', the build says '$maintainer'"
field Description | grep -qF "$switch_address" || fail "the description does not name the switch address $switch_address"
dpkg-deb --contents "$deb" >"$work/contents"
if [ ${#fleet[@]} -eq 0 ] && grep -q 'vlan-inventory@' "$work/contents"; then
  fail "a build without SWITCH_ADDRESSES packages fleet files: $(grep 'vlan-inventory@' "$work/contents")"
fi
expected=(./usr/bin/vlan-inventory ./usr/bin/vlan-inventory-switch-sim ./usr/bin/vlan-inventory-status
          ./usr/share/man/man1/vlan-inventory.1.gz ./usr/share/man/man1/vlan-inventory-switch-sim.1.gz
          ./usr/share/man/man1/vlan-inventory-status.1.gz
          ./usr/share/doc/vlan-inventory/copyright ./usr/share/doc/vlan-inventory/changelog.gz
          ./usr/lib/systemd/system/vlan-inventory.service ./usr/lib/systemd/system/vlan-inventory.timer
          "${fleet_files[@]}")
[ ! -e "$src_dir/README.md" ] || expected+=(./usr/share/doc/vlan-inventory/README.md)
for f in "${expected[@]}"; do
  grep -q -e " $f\$" -e " $f -> " "$work/contents" || fail "the package lacks $f"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || fail "the package has no postinst"
ok "package metadata and file list"

# The shipped changelog is packaging/changelog as it stands, its top entry
# the package's version.
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
doc=$work/unpacked/usr/share/doc/vlan-inventory
gzip -dc "$doc/changelog.gz" | cmp -s - "$src_dir/packaging/changelog" \
  || fail "changelog.gz is not packaging/changelog"
top=$(dpkg-parsechangelog -l "$src_dir/packaging/changelog" -S Version)
[ "$top" = "$(field Version)" ] || fail "the changelog's top entry is $top, the package $(field Version)"
grep -qx 'License: Apache-2.0' "$doc/copyright" || fail "copyright does not name License: Apache-2.0"
grep -qF '/usr/share/common-licenses/Apache-2.0' "$doc/copyright" \
  || fail "copyright does not point to /usr/share/common-licenses/Apache-2.0"
ok "changelog.gz is packaging/changelog at $top; copyright names Apache-2.0"

step "lintian --pedantic"
# As nobody: lintian unpacks what it is given and warns against root.
mkdir "$work/lintian"
cp "$deb" "$work/lintian/"
chown -R nobody "$work/lintian"
rc=0
(cd "$work/lintian" && HOME=$work/lintian TMPDIR=$work/lintian \
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
  timeout 300 lintian --pedantic --display-info --info --fail-on error,warning \
  "$work/lintian/$(basename "$deb")") >"$work/lintian.out" 2>&1 || rc=$?
echo "lintian exit $rc:"
sed 's/^/    /' "$work/lintian.out"
[ "$rc" -eq 0 ] || fail "lintian reports errors or warnings (exit $rc)"
if grep -E '^[EW]: ' "$work/lintian.out"; then fail "lintian reports errors or warnings"; fi
ok "lintian --pedantic: no errors or warnings ($(grep -cE '^[IPX]: ' "$work/lintian.out" || true) info/pedantic tags)"

step "dpkg -i"
installed=1
dpkg -i "$deb"
caps=$(getcap /usr/bin/vlan-inventory)
echo "getcap: $caps"
case "$caps" in *cap_net_raw*) ;; *) fail "postinst did not give /usr/bin/vlan-inventory cap_net_raw" ;; esac
ok "installed, /usr/bin/vlan-inventory has cap_net_raw"
for a in "${fleet[@]}"; do
  program=/usr/bin/vlan-inventory-$a
  case $(getcap "$program") in *cap_net_raw*) ;; *) fail "postinst did not give $program cap_net_raw" ;; esac
  "$program" --version | head -n 1 | grep -qF "built for the switch at $a" \
    || fail "$program --version does not name $a: $("$program" --version | head -n 1)"
  [ "$(readlink -f "$(man -w "vlan-inventory-$a")")" = /usr/share/man/man1/vlan-inventory.1.gz ] \
    || fail "man vlan-inventory-$a is not the tool's page"
done
[ ${#fleet[@]} -eq 0 ] || ok "the ${#fleet[@]} fleet programs: cap_net_raw, --version names each one's switch, man page"

step "hardening of the installed programs (readelf)"
fleet_programs=()
for a in "${fleet[@]}"; do fleet_programs+=("/usr/bin/vlan-inventory-$a"); done
"$src_dir/tests/packaging/hardening.sh" /usr/bin/vlan-inventory /usr/bin/vlan-inventory-switch-sim \
  /usr/bin/vlan-inventory-status "${fleet_programs[@]}" || fail "an installed program lacks hardening"
ok "the installed programs: PIE, GNU_RELRO, BIND_NOW, stack protector, fortified calls"
[ "$(man -w vlan-inventory-switch-sim)" = /usr/share/man/man1/vlan-inventory-switch-sim.1.gz ] \
  || fail "man does not find vlan-inventory-switch-sim(1)"
/usr/bin/vlan-inventory-switch-sim --help | head -n 1 | grep -qx 'usage: vlan-inventory-switch-sim \[options\]' \
  || fail "vlan-inventory-switch-sim --help does not name itself so"
ok "vlan-inventory-switch-sim: man page found, --help names it"
[ "$(man -w vlan-inventory-status)" = /usr/share/man/man1/vlan-inventory-status.1.gz ] \
  || fail "man does not find vlan-inventory-status(1)"
[ -z "$(getcap /usr/bin/vlan-inventory-status)" ] \
  || fail "vlan-inventory-status, which only reads files, got a capability: $(getcap /usr/bin/vlan-inventory-status)"
mkdir "$work/no-records"
chmod 711 "$work"
chmod 755 "$work/no-records"
rc=0
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/vlan-inventory-status "$work/no-records" \
  >"$work/status.out" 2>&1 || rc=$?
if [ "$rc" -ne 0 ] || ! grep -qx '0 switches: 0 failed, 0 stale, 0 cut short, 0 changed' "$work/status.out"; then
  fail "vlan-inventory-status as nobody over an empty folder: exit $rc, $(cat "$work/status.out")"
fi
ok "vlan-inventory-status: man page found, no capability, runs as nobody"

grep -qx 'ExecStart=/usr/bin/vlan-inventory' /usr/lib/systemd/system/vlan-inventory.service \
  || fail "the installed service does not start /usr/bin/vlan-inventory"
[ "$(grep '^IPAddressAllow=' /usr/lib/systemd/system/vlan-inventory.service)" = "IPAddressAllow=$switch_address" ] \
  || fail "the installed service's IPAddressAllow= is not the build's $switch_address alone"
if command -v systemd-analyze >/dev/null 2>&1; then
  if ! systemd-analyze verify /usr/lib/systemd/system/vlan-inventory.service \
       /usr/lib/systemd/system/vlan-inventory.timer >"$work/verify" 2>&1; then
    cat "$work/verify"; fail "systemd-analyze verify complains about the units"
  fi
  ok "systemd-analyze verify on the installed units"
  for a in "${fleet[@]}"; do
    if ! systemd-analyze verify "/usr/lib/systemd/system/vlan-inventory@$a.service" \
         "/usr/lib/systemd/system/vlan-inventory@$a.timer" >"$work/verify" 2>&1 || [ -s "$work/verify" ]; then
      cat "$work/verify"; fail "systemd-analyze verify complains about vlan-inventory@$a"
    fi
  done
  [ ${#fleet[@]} -eq 0 ] || ok "systemd-analyze verify on the installed template's instances"
fi

step "a run as nobody in network namespace $ns"
ip netns add "$ns"
ns_made=1
ip -n "$ns" link set lo up
echo "ping_group_range in $ns: $(ip netns exec "$ns" cat /proc/sys/net/ipv4/ping_group_range)"

ip netns exec "$ns" /usr/bin/vlan-inventory-switch-sim --address "$switch_address" --port 23 \
  --sessions 1 --log "$work/sim.log" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q 'listening' "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out"; fail "the simulated switch ended at start-up"; }
  sleep 0.1
done
grep -q 'listening' "$work/sim.out" || { cat "$work/sim.out"; fail "the simulated switch did not start listening"; }
cat "$work/sim.out"

as_nobody() {
  timeout 120 ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

# Without the file capability nobody has no ICMP socket in this namespace
# (ping_group_range "1 0"), so this shows the capability is what the run
# below stands on.
cp /usr/bin/vlan-inventory "$work/vlan-inventory-nocap"
rc=0
as_nobody "$work/vlan-inventory-nocap" >"$work/nocap.out" 2>"$work/nocap.err" || rc=$?
echo "without the capability: exit $rc"; show "$work/nocap.out"; show "$work/nocap.err"
[ "$rc" -eq 1 ] || fail "without cap_net_raw the run should exit 1, it exited $rc"
grep -qi 'icmp' "$work/nocap.err" || fail "without cap_net_raw stderr should say the probe needs ICMP rights"
[ ! -s "$work/sim.log" ] || fail "without an answered echo the run must not open a TCP connection"
ok "without cap_net_raw: exit 1, ICMP rights named on stderr, no TCP connection"

rc=0
as_nobody /usr/bin/vlan-inventory >"$work/run.out" 2>"$work/run.err" || rc=$?
echo "installed binary: exit $rc"; show "$work/run.out"; show "$work/run.err"
[ "$rc" -eq 0 ] || fail "the installed binary exited $rc as nobody"
[ "$(head -n 1 "$work/run.out")" = "Connecting to $switch_address..."$'\r' ] \
  || fail "first line is not 'Connecting to $switch_address...' CR"
[ "$(tail -n 1 "$work/run.out")" = $'m\r' ] || fail "last line is not 'm' CR"
grep -qx $'Connected. Authenticating...\r' "$work/run.out" || fail "no 'Connected. Authenticating...' line"
grep -qx $'iRC:=4\r' "$work/run.out" || fail "no 'iRC:=4' line"
[ ! -s "$work/run.err" ] || fail "the run wrote to stderr"
ok "installed binary as nobody: exit 0, report from 'Connecting to $switch_address...' to 'm'"

for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$sim_pid" 2>/dev/null; then fail "the simulated switch did not end after its one session"; fi
rc=0; wait "$sim_pid" || rc=$?
sim_pid=
[ "$rc" -eq 0 ] || { cat "$work/sim.out"; fail "the simulated switch exited $rc"; }
grep -q 'exit' "$work/sim.log" || fail "the switch never got 'exit' (log: $(cat "$work/sim.log"))"
ok "the simulated switch served one session that ended with exit"

# A fleet program as nobody against a switch on its own address, its
# template timer enabled as an administrator would, for dpkg -r to undo.
for a in "${fleet[@]}"; do
  case $a in 127.*) ;; *) continue ;; esac
  ip netns exec "$ns" /usr/bin/vlan-inventory-switch-sim --address "$a" --port 23 --sessions 1 \
    >"$work/sim-$a.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q 'listening' "$work/sim-$a.out" 2>/dev/null && break; sleep 0.1; done
  rc=0
  as_nobody "/usr/bin/vlan-inventory-$a" >"$work/run-$a.out" 2>"$work/run-$a.err" || rc=$?
  wait "$sim_pid" || true
  sim_pid=
  [ "$rc" -eq 0 ] || { show "$work/run-$a.err"; fail "vlan-inventory-$a exited $rc as nobody"; }
  if [ "$(head -n 1 "$work/run-$a.out")" != "Connecting to $a..."$'\r' ] ||
     [ "$(tail -n 1 "$work/run-$a.out")" != $'m\r' ]; then
    fail "vlan-inventory-$a: report from '$(head -n 1 "$work/run-$a.out")' to '$(tail -n 1 "$work/run-$a.out")'"
  fi
  ok "installed vlan-inventory-$a as nobody: exit 0, report from 'Connecting to $a...' to 'm'"
done
if [ ${#fleet[@]} -gt 0 ] && command -v systemctl >/dev/null 2>&1; then
  systemctl --no-reload enable "vlan-inventory@${fleet[0]}.timer" >/dev/null 2>&1 \
    || fail "systemctl enable vlan-inventory@${fleet[0]}.timer failed"
  [ -L "/etc/systemd/system/timers.target.wants/vlan-inventory@${fleet[0]}.timer" ] \
    || fail "enabling vlan-inventory@${fleet[0]}.timer made no link"
fi

step "dpkg -r"
dpkg -r vlan-inventory
installed=0
for f in /usr/bin/vlan-inventory /usr/bin/vlan-inventory-switch-sim /usr/bin/vlan-inventory-status \
         /usr/share/man/man1/vlan-inventory.1.gz /usr/share/man/man1/vlan-inventory-switch-sim.1.gz \
         /usr/share/man/man1/vlan-inventory-status.1.gz \
         /usr/share/doc/vlan-inventory/copyright /usr/share/doc/vlan-inventory/changelog.gz \
         /usr/lib/systemd/system/vlan-inventory.service /usr/lib/systemd/system/vlan-inventory.timer \
         "${fleet_files[@]#.}"; do
  [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
done
for a in "${fleet[@]}"; do
  [ ! -e "/usr/lib/systemd/system/vlan-inventory@$a.service.d" ] || fail "the drop-in folder of $a is still there"
  [ ! -L "/etc/systemd/system/timers.target.wants/vlan-inventory@$a.timer" ] \
    || fail "vlan-inventory@$a.timer is still enabled after dpkg -r"
done
[ ${#fleet[@]} -eq 0 ] || ok "dpkg -r removed the fleet programs, their man page links, the template units and drop-ins, and disabled the enabled fleet timer"
ok "dpkg -r removed the programs, the man pages, the doc files and the units"
dpkg -P vlan-inventory
if dpkg-query -W -f '${Status}' vlan-inventory 2>/dev/null | grep -qv 'not-installed'; then
  fail "vlan-inventory still known to dpkg after dpkg -P: $(dpkg-query -W -f '${Status}' vlan-inventory)"
fi

echo "package-test: all $checks checks passed"
