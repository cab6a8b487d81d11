#!/bin/bash
# Package check, run as root on a Debian machine after the unit tests:
# builds the .deb from a configured and built tree, runs lintian on it,
# installs it, checks the installed programs' hardening with readelf, runs
# the installed tool as nobody against the installed simulated switch inside
# a network namespace of its own, enables the timers as an administrator
# would, then removes and purges the package again: no link of its units may
# stay. A fleet build also goes through an upgrade to a package without one
# of its switches, and lintian reads a package for a fleet of 200.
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

# An SSH build's runs go to OpenSSH's sshd on the switch's address, whose
# login runs the installed simulated switch (tests/ssh/installed-run.sh), in
# place of that switch on the telnet port. Its package makes /etc/vlan-inventory
# for the host keys and the credential, which it never ships.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
transport=$(cache_value SWITCH_TRANSPORT)
ssh_etc=/etc/vlan-inventory ssh_etc_made=0 ssh_known='' ssh_credentials=''
if [ "$transport" = ssh ]; then
  ssh_known=$(cache_value SWITCH_SSH_KNOWN_HOSTS) ssh_credentials=$(cache_value SWITCH_SSH_CREDENTIALS)
  case $(cache_value SWITCH_PORT) in
    "" | 22) ;;
    *) fail "the run check needs an SSH build for port 22, this one is for $(cache_value SWITCH_PORT)" ;;
  esac
  echo "SSH build: host keys from $ssh_known, the login's key from $ssh_credentials or the units' credentials"
fi
# The switch's port as the build has it: 22 for SSH, 23 for telnet.
switch_port=23
if [ "$transport" = ssh ]; then switch_port=22; fi
# The command that runs ARGS... against the switch at ADDRESS as USER, with
# the credentials of UNIT (or "-": the build's folder): for telnet in the
# namespace of the simulated switch started before.
switch_side() {
  if [ "$transport" = ssh ]; then
    echo "$src_dir/tests/ssh/installed-run.sh" "$1" "$ssh_known" "$ssh_credentials" "$2" "$3"
  else
    echo ip netns exec "$ns"
  fi
}

# A fleet build (SWITCH_ADDRESSES) carries, per listed switch, a link
# vlan-inventory-ADDRESS to the one program, a man page link and the drop-in
# that gives its template instance its address.
IFS=';' read -ra fleet < <(sed -n 's/^SWITCH_ADDRESSES:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
fleet_files=()
[ ${#fleet[@]} -eq 0 ] ||
  fleet_files+=(./usr/lib/systemd/system/vlan-inventory@.service ./usr/lib/systemd/system/vlan-inventory@.timer)
for a in "${fleet[@]}"; do
  fleet_files+=("./usr/bin/vlan-inventory-$a" "./usr/share/man/man1/vlan-inventory-$a.1.gz"
                "./usr/lib/systemd/system/vlan-inventory@$a.service.d/switch-address.conf"
                "./usr/lib/systemd/system/vlan-inventory@$a.timer")
done
[ ${#fleet[@]} -eq 0 ] || echo "fleet build: ${#fleet[@]} further switches: ${fleet[*]}"

work=$(mktemp -d /tmp/vinv-pkg.XXXXXX)
chmod 755 "$work"  # nobody runs a copy of the binary from here
ns="vinv-pkg-$$"
ns_made=0
sim=/usr/bin/vlan-inventory-switch-sim sim_pid_file=
installed=0
made_links=()
cleanup() {
  local rc=$?
  [ -z "$sim_pid_file" ] || "$sim" --stop "$sim_pid_file" || true
  if [ "$ns_made" -eq 1 ]; then ip netns del "$ns" 2>/dev/null || true; fi
  if [ "$installed" -eq 1 ]; then
    dpkg -P vlan-inventory >/dev/null 2>&1 || true
  fi
  # The links this check made, and their records, should a failed purge
  # have left them.
  local link
  for link in "${made_links[@]}"; do
    rm -f "$link" "/var/lib/systemd/deb-systemd-helper-enabled/${link#/etc/systemd/system/}" \
          "/var/lib/systemd/deb-systemd-helper-enabled/${link##*/}.dsh-also"
  done
  units_cleanup
  if [ "$ssh_etc_made" -eq 1 ]; then rm -rf "$ssh_etc"; fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

# Starts the installed simulated switch in $ns on the build's port for one
# session, its output to $1, the other options after it; returns once it
# listens. On an SSH build's port it logs any connection the program makes,
# though it speaks no SSH.
start_sim() {
  local out=$1
  shift
  sim_pid_file=$work/sim.pid
  ip netns exec "$ns" "$sim" --port "$switch_port" --sessions 1 --background "$sim_pid_file" "$@" >"$out" 2>&1 ||
    { cat "$out"; sim_pid_file=; fail "the simulated switch did not start"; }
}

# --- The units' user and their record ---
# Every unit runs as the system user of /usr/lib/sysusers.d/vlan-inventory.conf
# and saves to its StateDirectory=. With no systemd to start a unit here,
# units_run_as_unit does what systemd does before ExecStart= (the state
# folder, owned by the user, with its mode) and runs the unit's command line
# as that user, with its umask, capabilities and no_new_privs, which leaves
# the binary's own file capability unused: the unit's ambient one is what
# the echo stands on. The user is kept on purge, as Debian keeps system
# users; so is the state folder: systemd made it, not the package, and it
# holds the operator's inventory records. The check leaves neither behind
# unless they were there before.
units_state=/var/lib/vlan-inventory
units_user_made=0
units_state_made=0

units_preflight() {
  step "the units' user and state folder, before the install"
  if [ -e "$units_state" ]; then
    fail "$units_state exists already (an earlier install's records?): the unit runs of this check" \
         "would write into it; move it away first"
  fi
  getent passwd vlan-inventory >/dev/null || units_user_made=1
  grep -q ' \./usr/lib/sysusers\.d/vlan-inventory\.conf$' "$work/contents" \
    || fail "the package lacks ./usr/lib/sysusers.d/vlan-inventory.conf"
  field Depends | grep -qF 'systemd | systemd-standalone-sysusers | systemd-sysusers' \
    || fail "Depends '$(field Depends)' lacks systemd-sysusers, which postinst runs"
  ok "the package carries the sysusers.d file and depends on systemd-sysusers"
  if [ -e "$ssh_etc" ]; then
    [ "$transport" != ssh ] ||
      fail "$ssh_etc exists already (an administrator's host keys?): this check must see the package make it; move it away first"
  else
    ssh_etc_made=1
  fi
}

# What an SSH build's package gives its units and /etc/vlan-inventory, and
# that a telnet build's gives neither.
ssh_after_install() {
  local service line group
  if [ "$transport" != ssh ]; then
    [ "$ssh_etc_made" -eq 0 ] || [ ! -e "$ssh_etc" ] || fail "a telnet build's package made $ssh_etc"
    ! grep -q 'Credential=' /usr/lib/systemd/system/vlan-inventory*.service ||
      fail "a telnet build's units load credentials: $(grep -h 'Credential=' /usr/lib/systemd/system/vlan-inventory*.service)"
    return
  fi
  step "the SSH build's units and $ssh_etc"
  for service in vlan-inventory.service ${fleet_files:+vlan-inventory@.service}; do
    for line in "LoadCredential=switch-ssh-key:$ssh_etc/switch-ssh-key" 'SetCredential=switch-ssh-key:\n' \
                "LoadCredential=switch-ssh-password:$ssh_etc/switch-ssh-password" 'SetCredential=switch-ssh-password:\n'; do
      [ "$(grep -cxF -- "$line" "/usr/lib/systemd/system/$service")" -eq 1 ] ||
        fail "the installed $service lacks the one line $line"
    done
  done
  ! grep -q 'Credential=' /usr/lib/systemd/system/vlan-inventory-page.service ||
    fail "the page's service loads the login's credentials"
  group=$(unit_setting /usr/lib/systemd/system/vlan-inventory.service Group)
  [ "$(stat -c '%a %U %G' "$ssh_etc" 2>&1)" = "750 root $group" ] ||
    fail "$ssh_etc is '$(stat -c '%a %U %G' "$ssh_etc" 2>&1)', want '750 root $group'"
  [ -z "$(ls -A "$ssh_etc")" ] || fail "the install put files in $ssh_etc: $(ls -A "$ssh_etc")"
  ! grep -q " \.$ssh_etc" "$work/contents" || fail "the package ships $(grep " \.$ssh_etc" "$work/contents")"
  ok "the SSH units load switch-ssh-key and switch-ssh-password from $ssh_etc (a line break standing in for each); $ssh_etc is 0750 root:$group and empty"
}

# A unit file's setting (the last assignment wins, as in systemd).
unit_setting() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

# units_run_as_unit UNIT_FILE INSTANCE ADDRESS: the unit's ExecStart= as
# systemd would run it, against a simulated switch on ADDRESS.
units_run_as_unit() {
  local unit=$1 instance=$2 address=$3 line user group mode umask_value name rc out status_row
  line=$(unit_setting "$unit" ExecStart)
  line=${line//%i/$instance}
  case $line in *[\"\'\\%\$]*) fail "$unit: ExecStart=$line needs systemd's quoting, which this check does not do" ;; esac
  read -ra cmd <<<"$line"
  user=$(unit_setting "$unit" User) group=$(unit_setting "$unit" Group)
  mode=$(unit_setting "$unit" StateDirectoryMode) umask_value=$(unit_setting "$unit" UMask)
  [ "/var/lib/$(unit_setting "$unit" StateDirectory)" = "$units_state" ] \
    || fail "$unit: StateDirectory=$(unit_setting "$unit" StateDirectory), want ${units_state#/var/lib/}"
  if [ "$(unit_setting "$unit" CapabilityBoundingSet)" != CAP_NET_RAW ] ||
     [ "$(unit_setting "$unit" AmbientCapabilities)" != CAP_NET_RAW ] ||
     [ "$(unit_setting "$unit" NoNewPrivileges)" != yes ]; then
    fail "$unit: the sandbox this check copies has changed (CAP_NET_RAW alone, NoNewPrivileges=yes)"
  fi
  install -d -o "$user" -g "$group" -m "${mode:-0755}" "$units_state"
  units_state_made=1

  name=$(basename "$unit")
  name=${name/@/@$instance}
  [ "$transport" = ssh ] || start_sim "$work/unit-sim.out" --address "$address"
  out=$work/unit-$instance
  rc=0
  local side
  read -ra side < <(switch_side "$address" "$unit" "$user")
  # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
  timeout 120 "${side[@]}" setpriv --reuid="$user" --regid="$group" --clear-groups \
    --no-new-privs --bounding-set=-all,+net_raw --inh-caps=-all,+net_raw --ambient-caps=-all,+net_raw \
    sh -c 'umask "$0" && exec "$@"' "${umask_value:-0022}" "${cmd[@]}" >"$out.out" 2>"$out.err" || rc=$?
  if [ "$transport" != ssh ]; then
    "$sim" --wait "$sim_pid_file" || true
    sim_pid_file=
  fi
  echo "$name's command line as $user (umask ${umask_value:-0022}): ${cmd[*]}: exit $rc"
  show "$out.err"
  [ "$rc" -eq 0 ] || fail "$name's command line exited $rc as $user"
  [ "$(tail -n 1 "$out.out")" = $'m\r' ] || fail "$name's run did not report to its end"

  # The record: the report byte for byte, the metrics readable by others
  # (node_exporter's user), nothing writable by anyone but its owner.
  cmp -s "$out.out" "$units_state/$address/report.txt" \
    || fail "$units_state/$address/report.txt is not the run's report"
  for f in "$units_state/$address.prom" "$units_state/$address/inventory.json" \
           "$units_state/$address/last-run.json"; do
    [ -f "$f" ] || fail "$name's run left no $f"
  done
  [ "$(stat -c %a "$units_state")" = "${mode#0}" ] || fail "$units_state has mode $(stat -c %a "$units_state")"
  [ "$(stat -c %a "$units_state/$address.prom")" = 644 ] \
    || fail "$units_state/$address.prom has mode $(stat -c %a "$units_state/$address.prom"), want 644"
  setpriv --reuid=nobody --regid=nogroup --clear-groups grep -q "^vlan_inventory_last_run_success{switch=\"$address\"} 1$" \
    "$units_state/$address.prom" || fail "nobody cannot read a success from $units_state/$address.prom"
  # The status, as an operator runs it: another user reads the record.
  # Its exit status speaks of the whole folder; the row is this switch's.
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/vlan-inventory-status "$units_state" \
    >"$out.status" 2>&1 || true
  status_row=$(awk -v a="$address" '$1 == a' "$out.status")
  [ "$(awk '{print $NF}' <<<"$status_row")" = ok ] \
    || fail "vlan-inventory-status as nobody does not read $address's record as ok: $status_row"
  if [ -n "$(find "$units_state" \( ! -user "$user" -o ! -group "$group" -o -perm /022 \) -print)" ]; then
    find "$units_state" -printf '    %M %u:%g %p\n'
    fail "in $units_state a file is not $user's, or others may write it"
  fi
  ok "$name: its command line as $user saved the record of $address in $units_state ($(find "$units_state/$address" "$units_state/$address.prom" -printf '%M %f, ' | sed 's/, $//'))"
}

units_after_install() {
  step "the units' command lines as their user, in network namespace $ns"
  local user uid shell
  user=$(unit_setting /usr/lib/systemd/system/vlan-inventory.service User)
  IFS=: read -r _ _ uid _ _ _ shell < <(getent passwd "$user") \
    || fail "postinst made no user '$user' for the units"
  if [ "$uid" -ge 1000 ] || [ "$shell" != /usr/sbin/nologin ]; then
    fail "'$user' is no system user without a login: uid $uid, shell $shell"
  fi
  getent group "$(unit_setting /usr/lib/systemd/system/vlan-inventory.service Group)" >/dev/null \
    || fail "postinst made no group for the units"
  ok "postinst made the system user $user (uid $uid)"
  units_run_as_unit /usr/lib/systemd/system/vlan-inventory.service "" "$switch_address"
  local a
  for a in "${fleet[@]}"; do
    case $a in 127.*) ;; *) continue ;; esac
    units_run_as_unit /usr/lib/systemd/system/vlan-inventory@.service "$a" "$a"
    break
  done
  units_run_page
}

# The page unit's command line as systemd runs it: its user and umask, no
# capability, no network (a namespace with nothing in it). The page lands in
# the records folder beside the records, 0644 for a web server's user, shows
# the switch the unit above saved, and nothing else changes there.
units_run_page() {
  local unit=/usr/lib/systemd/system/vlan-inventory-page.service line user group umask_value rc outdir page switch_page p i
  line=$(unit_setting "$unit" ExecStart)
  case $line in *[\"\'\\%\$]*) fail "$unit: ExecStart=$line needs systemd's quoting, which this check does not do" ;; esac
  read -ra cmd <<<"$line"
  user=$(unit_setting "$unit" User) group=$(unit_setting "$unit" Group) umask_value=$(unit_setting "$unit" UMask)
  if [ "$(unit_setting "$unit" PrivateNetwork)" != yes ] || [ -n "$(unit_setting "$unit" CapabilityBoundingSet)" ] ||
     [ "$(unit_setting "$unit" NoNewPrivileges)" != yes ]; then
    fail "$unit: the sandbox this check copies has changed (no network, no capability, NoNewPrivileges=yes)"
  fi
  outdir=
  for ((i = 0; i + 1 < ${#cmd[@]}; i++)); do [ "${cmd[i]}" != --output-dir ] || outdir=${cmd[i + 1]}; done
  [ "$outdir" = "$units_state" ] || fail "$unit writes its pages to '$outdir', not into $units_state"
  page=$outdir/index.html switch_page=$outdir/$switch_address.html
  # The pages are the only names the run may add or replace there.
  (cd "$units_state" && find . -mindepth 1 ! -name '*.html' -printf '%P %s %T@\n' | sort) >"$work/page-before"
  rc=0
  # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
  timeout 60 unshare -n setpriv --reuid="$user" --regid="$group" --clear-groups --no-new-privs \
    --bounding-set=-all --inh-caps=-all sh -c 'umask "$0" && exec "$@"' "${umask_value:-0022}" "${cmd[@]}" \
    >"$work/page.out" 2>"$work/page.err" || rc=$?
  echo "vlan-inventory-page.service's command line as $user (umask ${umask_value:-0022}, no network): ${cmd[*]}: exit $rc"
  show "$work/page.err"
  [ "$rc" -eq 0 ] || fail "the page's command line exited $rc as $user"
  [ ! -s "$work/page.out" ] || fail "the page's command line wrote to standard output: $(head -c 300 "$work/page.out")"
  for p in "$page" "$switch_page"; do
    [ "$(stat -c '%a %U' "$p" 2>/dev/null)" = "644 $user" ] ||
      fail "$p is '$(stat -c '%a %U' "$p" 2>&1)', want 644 and $user's"
    setpriv --reuid=nobody --regid=nogroup --clear-groups head -c 16 "$p" | grep -qx '<!DOCTYPE html>' ||
      fail "nobody cannot read a page from $p"
  done
  grep -qF "<a href=\"$switch_address.html\">$switch_address</a>" "$page" ||
    fail "$page has no row of $switch_address linked to its page"
  (cd "$units_state" && find . -mindepth 1 ! -name '*.html' -printf '%P %s %T@\n' | sort) >"$work/page-after"
  cmp -s "$work/page-before" "$work/page-after" ||
    fail "the page's run changed $units_state beside its pages: $(diff "$work/page-before" "$work/page-after")"
  ok "vlan-inventory-page.service: its command line as $user wrote $page and $switch_page (644) and nothing else"
}

units_after_purge() {
  step "after dpkg -P: what stays"
  local user=vlan-inventory
  [ ! -e /usr/lib/sysusers.d/vlan-inventory.conf ] || fail "the sysusers.d file is still there after dpkg -P"
  getent passwd "$user" >/dev/null || fail "dpkg -P removed the system user $user"
  [ -f "$units_state/$switch_address.prom" ] || fail "dpkg -P removed the records in $units_state"
  ok "dpkg -P removed the sysusers.d file, kept the system user $user and the records in $units_state"
}

# Leaves the machine as the check found it.
units_cleanup() {
  if [ "$units_state_made" -eq 1 ]; then rm -rf "$units_state"; fi
  if [ "$units_user_made" -eq 1 ] && getent passwd vlan-inventory >/dev/null; then
    userdel vlan-inventory 2>/dev/null || true
    groupdel vlan-inventory 2>/dev/null || true
  fi
}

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
          ./usr/share/vlan-inventory/prometheus/vlan-inventory-rules.yml
          ./usr/lib/systemd/system/vlan-inventory.service ./usr/lib/systemd/system/vlan-inventory.timer
          ./usr/lib/systemd/system/vlan-inventory-page.service ./usr/lib/systemd/system/vlan-inventory-page.timer
          "${fleet_files[@]}")
[ ! -e "$src_dir/README.md" ] || expected+=(./usr/share/doc/vlan-inventory/README.md)
for f in "$src_dir"/doc/*.md; do
  [ ! -e "$f" ] || expected+=("./usr/share/doc/vlan-inventory/doc/${f##*/}")
done
for f in "${expected[@]}"; do
  grep -q -e " $f\$" -e " $f -> " "$work/contents" || fail "the package lacks $f"
done
# Each switch's name is a symbolic link to the program, and the program is
# the only one: no switch has a copy of its own.
for a in "${fleet[@]}"; do
  grep -qE "^l.* \./usr/bin/vlan-inventory-${a//./\\.} -> vlan-inventory\$" "$work/contents" \
    || fail "./usr/bin/vlan-inventory-$a is no link to vlan-inventory: $(grep " ./usr/bin/vlan-inventory-$a" "$work/contents")"
done
links=$(grep -cE '^l.* \./usr/bin/vlan-inventory-[0-9.]+ -> vlan-inventory$' "$work/contents" || true)
[ "$links" -eq ${#fleet[@]} ] || fail "the package has $links links to vlan-inventory in /usr/bin, the build ${#fleet[@]} switches"
programs=$(grep -E '^-.* \./usr/bin/' "$work/contents" | sed 's/.* //' | sort | tr '\n' ' ')
[ "$programs" = "./usr/bin/vlan-inventory ./usr/bin/vlan-inventory-status ./usr/bin/vlan-inventory-switch-sim " ] \
  || fail "the package's programs in /usr/bin are $programs"
# A fleet's Installed-Size is what the files take (a regular file its KiB,
# rounded up; a link or a folder 1), not a program's size for each link.
takes=$(awk '$1 ~ /^-/ { s += int(($3 + 1023) / 1024); next } { s += 1 } END { print s }' "$work/contents")
[ ${#fleet[@]} -eq 0 ] || [ "$(field Installed-Size)" -le "$takes" ] \
  || fail "Installed-Size is $(field Installed-Size) KiB, the files take $takes KiB"
# Listed into a file: grep -q quitting at the first match would end tar by
# SIGPIPE, which pipefail counts as a failure.
dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$work/control-files"
for script in postinst prerm postrm; do
  grep -qx "./$script" "$work/control-files" || fail "the package has no $script"
done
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
cmp -s "$work/unpacked/usr/share/vlan-inventory/prometheus/vlan-inventory-rules.yml" \
       "$src_dir/prometheus/vlan-inventory-rules.yml" \
  || fail "the package's vlan-inventory-rules.yml is not prometheus/vlan-inventory-rules.yml"
# The README's links into its guide hold where the package puts them.
if [ -e "$doc/README.md" ]; then
  guide=$(grep -o '](doc/[^)#]*' "$doc/README.md" | sed 's/^](//' | sort -u)
  [ -n "$guide" ] || fail "the installed README links to no file of doc/"
  for f in $guide; do
    [ -f "$doc/$f" ] || fail "the installed README links to $f, which the package lacks"
  done
  ok "the installed README's links to $(echo "$guide" | wc -l) files of doc/ hold"
fi

# lintian --pedantic on the package $1, in a folder of its own under $work
# named $2. As nobody: lintian unpacks what it is given and warns against root.
lintian_clean() {
  local deb=$1 dir=$work/$2 rc=0
  mkdir "$dir"
  cp "$deb" "$dir/"
  chown -R nobody "$dir"
  (cd "$dir" && HOME=$dir TMPDIR=$dir \
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
    timeout 600 lintian --pedantic --display-info --info --fail-on error,warning \
    "$dir/$(basename "$deb")") >"$dir.out" 2>&1 || rc=$?
  echo "lintian exit $rc:"
  sed 's/^/    /' "$dir.out"
  [ "$rc" -eq 0 ] || fail "lintian reports errors or warnings on $(basename "$deb") (exit $rc)"
  if grep -E '^[EW]: ' "$dir.out"; then fail "lintian reports errors or warnings on $(basename "$deb")"; fi
  tags=$(grep -cE '^[IPX]: ' "$dir.out" || true)
}

step "lintian --pedantic"
lintian_clean "$deb" lintian
ok "lintian --pedantic: no errors or warnings ($tags info/pedantic tags)"

units_preflight

step "dpkg -i"
# deb-systemd-helper takes some 50 ms a call: the install must not call it
# for each of a fleet's instances, which here have no link to record. A
# wrapper early in PATH counts the calls the maintainer scripts make.
mkdir -m 755 "$work/counting"
cat >"$work/counting/deb-systemd-helper" <<COUNT
#!/bin/sh
echo "\$*" >>"$work/dsh-calls"
exec /usr/bin/deb-systemd-helper "\$@"
COUNT
chmod 755 "$work/counting/deb-systemd-helper"
: >"$work/dsh-calls"
installed=1
PATH="$work/counting:$PATH" dpkg -i "$deb"
echo "deb-systemd-helper calls during the install:"; sed 's/^/    /' "$work/dsh-calls"
# The snippets of the single timer and the page's make two calls each on a
# first install, four each at most.
calls=$(wc -l <"$work/dsh-calls")
[ "$calls" -ge 1 ] || fail "the install made no deb-systemd-helper call: the counting wrapper was not used"
[ "$calls" -le 8 ] || fail "the install made $calls deb-systemd-helper calls for a package of ${#fleet[@]} fleet instances, none enabled"
ok "the install called deb-systemd-helper $calls times, none for the ${#fleet[@]} fleet instances that have nothing to record"
caps=$(getcap /usr/bin/vlan-inventory)
echo "getcap: $caps"
case "$caps" in *cap_net_raw*) ;; *) fail "postinst did not give /usr/bin/vlan-inventory cap_net_raw" ;; esac
ok "installed, /usr/bin/vlan-inventory has cap_net_raw"
ssh_after_install
for a in "${fleet[@]}"; do
  # The capability is the program's, reached through the link.
  program=/usr/bin/vlan-inventory-$a
  [ "$(readlink -f "$program")" = /usr/bin/vlan-inventory ] || fail "$program does not lead to /usr/bin/vlan-inventory"
  "$program" --version | head -n 1 | grep -qF "built for the switch at $a" \
    || fail "$program --version does not name $a: $("$program" --version | head -n 1)"
  [ "$(readlink -f "$(man -w "vlan-inventory-$a")")" = /usr/share/man/man1/vlan-inventory.1.gz ] \
    || fail "man vlan-inventory-$a is not the tool's page"
done
[ ${#fleet[@]} -eq 0 ] || ok "the ${#fleet[@]} fleet links: to the program with cap_net_raw, --version names each one's switch, man page"

step "hardening of the installed programs (readelf)"
"$src_dir/tests/packaging/hardening.sh" /usr/bin/vlan-inventory /usr/bin/vlan-inventory-switch-sim \
  /usr/bin/vlan-inventory-status || fail "an installed program lacks hardening"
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

grep -qx 'ExecStart=/usr/bin/vlan-inventory --save /var/lib/vlan-inventory' \
     /usr/lib/systemd/system/vlan-inventory.service \
  || fail "the installed service does not start /usr/bin/vlan-inventory --save /var/lib/vlan-inventory"
[ "$(grep '^IPAddressAllow=' /usr/lib/systemd/system/vlan-inventory.service)" = "IPAddressAllow=$switch_address" ] \
  || fail "the installed service's IPAddressAllow= is not the build's $switch_address alone"
if command -v systemd-analyze >/dev/null 2>&1; then
  if ! systemd-analyze verify /usr/lib/systemd/system/vlan-inventory.service \
       /usr/lib/systemd/system/vlan-inventory.timer /usr/lib/systemd/system/vlan-inventory-page.service \
       /usr/lib/systemd/system/vlan-inventory-page.timer >"$work/verify" 2>&1; then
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

start_sim "$work/sim.out" --address "$switch_address" --log "$work/sim.log"
cat "$work/sim.out"

as_nobody() {
  # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
  timeout 120 ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

# Without the file capability nobody has no ICMP socket in this namespace
# (ping_group_range "1 0"), so this shows the capability is what the run
# below stands on.
# (The copy keeps the program's name: a fleet's program refuses names that
# are no switch of its build.)
mkdir -m 755 "$work/nocap"
cp /usr/bin/vlan-inventory "$work/nocap/vlan-inventory"
rc=0
as_nobody "$work/nocap/vlan-inventory" >"$work/nocap.out" 2>"$work/nocap.err" || rc=$?
echo "without the capability: exit $rc"; show "$work/nocap.out"; show "$work/nocap.err"
[ "$rc" -eq 1 ] || fail "without cap_net_raw the run should exit 1, it exited $rc"
grep -qi 'icmp' "$work/nocap.err" || fail "without cap_net_raw stderr should say the probe needs ICMP rights"
[ ! -s "$work/sim.log" ] || fail "without an answered echo the run must not open a TCP connection"
ok "without cap_net_raw: exit 1, ICMP rights named on stderr, no TCP connection"

rc=0
if [ "$transport" = ssh ]; then
  # The switch is behind sshd here: the simulated one on its port goes.
  "$sim" --stop "$sim_pid_file" || true
  sim_pid_file=
  read -ra side < <(switch_side "$switch_address" - nobody)
  timeout 120 "${side[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/vlan-inventory \
    >"$work/run.out" 2>"$work/run.err" || rc=$?
else
  as_nobody /usr/bin/vlan-inventory >"$work/run.out" 2>"$work/run.err" || rc=$?
fi
echo "installed binary: exit $rc"; show "$work/run.out"; show "$work/run.err"
[ "$rc" -eq 0 ] || fail "the installed binary exited $rc as nobody"
[ "$(head -n 1 "$work/run.out")" = "Connecting to $switch_address..."$'\r' ] \
  || fail "first line is not 'Connecting to $switch_address...' CR"
[ "$(tail -n 1 "$work/run.out")" = $'m\r' ] || fail "last line is not 'm' CR"
grep -qx $'Connected. Authenticating...\r' "$work/run.out" || fail "no 'Connected. Authenticating...' line"
grep -qx $'iRC:=4\r' "$work/run.out" || fail "no 'iRC:=4' line"
[ ! -s "$work/run.err" ] || fail "the run wrote to stderr"
ok "installed binary as nobody${ssh_known:+ over SSH}: exit 0, report from 'Connecting to $switch_address...' to 'm'"

if [ "$transport" != ssh ]; then
  "$sim" --wait "$sim_pid_file" || fail "the simulated switch did not end after its one session"
  sim_pid_file=
  # Its standard error goes on to sim.out: nothing there but the line it listens with.
  [ "$(cat "$work/sim.out")" = "vlan-inventory-switch-sim listening on $switch_address:23" ] ||
    { cat "$work/sim.out"; fail "the simulated switch wrote more than that it listens"; }
  grep -q 'exit' "$work/sim.log" || fail "the switch never got 'exit' (log: $(cat "$work/sim.log"))"
  ok "the simulated switch served one session that ended with exit"
fi

# A fleet program as nobody against a switch on its own address.
for a in "${fleet[@]}"; do
  case $a in 127.*) ;; *) continue ;; esac
  rc=0
  if [ "$transport" = ssh ]; then
    read -ra side < <(switch_side "$a" - nobody)
    timeout 120 "${side[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups "/usr/bin/vlan-inventory-$a" \
      >"$work/run-$a.out" 2>"$work/run-$a.err" || rc=$?
  else
    start_sim "$work/sim-$a.out" --address "$a"
    as_nobody "/usr/bin/vlan-inventory-$a" >"$work/run-$a.out" 2>"$work/run-$a.err" || rc=$?
    "$sim" --wait "$sim_pid_file" || true
    sim_pid_file=
  fi
  [ "$rc" -eq 0 ] || { show "$work/run-$a.err"; fail "vlan-inventory-$a exited $rc as nobody"; }
  if [ "$(head -n 1 "$work/run-$a.out")" != "Connecting to $a..."$'\r' ] ||
     [ "$(tail -n 1 "$work/run-$a.out")" != $'m\r' ]; then
    fail "vlan-inventory-$a: report from '$(head -n 1 "$work/run-$a.out")' to '$(tail -n 1 "$work/run-$a.out")'"
  fi
  ok "installed vlan-inventory-$a as nobody: exit 0, report from 'Connecting to $a...' to 'm'"
done
step "enabled timers"
need_tool() { command -v "$1" >/dev/null 2>&1 || fail "$1 not found (Debian package $2)"; }
need_tool systemctl systemd
# No systemd runs here: systemctl makes the links an enable makes, as it
# would on a booted machine.
enable_timer() {
  made_links+=("/etc/systemd/system/timers.target.wants/$1")
  systemctl --no-reload enable "$1" >/dev/null 2>&1 || fail "systemctl enable $1 failed"
  [ -L "/etc/systemd/system/timers.target.wants/$1" ] || fail "enabling $1 made no link"
}
is_enabled() { [ -L "/etc/systemd/system/timers.target.wants/$1" ]; }
dsh_state=/var/lib/systemd/deb-systemd-helper-enabled
for timer in vlan-inventory.timer vlan-inventory-page.timer; do
  ! is_enabled "$timer" || fail "the install enabled $timer: the package enables nothing"
done
enable_timer vlan-inventory.timer
enable_timer vlan-inventory-page.timer
[ ${#fleet[@]} -eq 0 ] || enable_timer "vlan-inventory@${fleet[0]}.timer"
ok "none enabled by the install; enabled vlan-inventory.timer, vlan-inventory-page.timer${fleet:+ and vlan-inventory@${fleet[0]}.timer}"

# Configures, builds and packages this source for the fleet $2 (a CMake list)
# in $work/$1, with the build's own compiler and flags; sets made_deb.
make_package() {
  local dir=$work/$1 var value args=()
  for var in CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER VLAN_INVENTORY_WERROR VLAN_INVENTORY_HARDENING \
             VLAN_INVENTORY_SANITIZE VLAN_INVENTORY_MAINTAINER; do
    value=$(sed -n "s/^$var:[A-Z]*=//p" "$build_dir/CMakeCache.txt")
    [ -z "$value" ] || args+=("-D$var=$value")
  done
  if ! { cmake -S "$src_dir" -B "$dir" -DSWITCH_ADDRESS="$switch_address" "-DSWITCH_ADDRESSES=$2" \
           -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF "${args[@]}" &&
         cmake --build "$dir" -j"$(nproc)" && (cd "$dir" && cpack -G DEB); } >"$dir.log" 2>&1; then
    tail -n 50 "$dir.log"; fail "could not make the package for the fleet '$2'"
  fi
  made_deb=$(compgen -G "$dir/vlan-inventory_*.deb") || fail "no package in $dir"
}

# Both fleet steps that build another package are the fleet's, whatever the
# transport: the fleet's own package test takes them, not an SSH build's.
if [ ${#fleet[@]} -gt 0 ] && [ "$transport" = ssh ]; then
  echo "skipped for an SSH build: the upgrade to a fleet without ${fleet[-1]} and lintian on a fleet of 200 (the fleet's package test has them)"
fi
if [ ${#fleet[@]} -gt 0 ] && [ "$transport" != ssh ]; then
  step "an upgrade to a package without ${fleet[-1]}"
  dropped=${fleet[-1]}
  kept=("${fleet[@]:0:${#fleet[@]}-1}")
  enable_timer "vlan-inventory@$dropped.timer"
  make_package fewer "$(IFS=';'; echo "${kept[*]}")"
  dpkg -i "$made_deb" >"$work/upgrade.out" 2>&1 || { cat "$work/upgrade.out"; fail "dpkg -i of the package without $dropped failed"; }
  sed 's/^/    /' "$work/upgrade.out"
  want="vlan-inventory: disabled vlan-inventory@$dropped.timer: this package has no program for the switch at $dropped (/usr/bin/vlan-inventory-$dropped)"
  grep -qxF "$want" "$work/upgrade.out" || fail "the upgrade did not print: $want"
  [ "$(grep -c '^vlan-inventory: disabled ' "$work/upgrade.out")" -eq 1 ] || fail "the upgrade disabled more than one timer"
  ! is_enabled "vlan-inventory@$dropped.timer" || fail "vlan-inventory@$dropped.timer is still enabled after the upgrade"
  [ ! -e "$dsh_state/vlan-inventory@$dropped.timer.dsh-also" ] || fail "the record of vlan-inventory@$dropped.timer's links stays"
  for timer in vlan-inventory.timer "vlan-inventory@${fleet[0]}.timer"; do
    [ "$timer" = "vlan-inventory@$dropped.timer" ] || is_enabled "$timer" || fail "the upgrade disabled $timer"
  done
  ok "the upgrade without $dropped disabled its timer, said so in one line, and left the others enabled"
  dpkg -i "$deb" >"$work/back.out" 2>&1 || { cat "$work/back.out"; fail "dpkg -i $deb after the upgrade failed"; }
  ! grep -q '^vlan-inventory: disabled ' "$work/back.out" || fail "going back disabled a timer: $(cat "$work/back.out")"
  # The template takes any instance: one for a switch no build has, which no
  # record of the package knows.
  stray=127.0.0.99
  for a in "${fleet[@]}"; do [ "$a" != "$stray" ] || fail "the fleet must not hold $stray"; done
  enable_timer "vlan-inventory@$stray.timer"
fi

units_after_install

step "dpkg -r"
find /etc/systemd/system -name 'vlan-inventory*' -printf '%p -> %l\n' | sort >"$work/enabled"
echo "links before:"; sed 's/^/    /' "$work/enabled"
dpkg -r vlan-inventory
for f in /usr/bin/vlan-inventory /usr/bin/vlan-inventory-switch-sim /usr/bin/vlan-inventory-status \
         /usr/share/man/man1/vlan-inventory.1.gz /usr/share/man/man1/vlan-inventory-switch-sim.1.gz \
         /usr/share/man/man1/vlan-inventory-status.1.gz \
         /usr/share/doc/vlan-inventory/copyright /usr/share/doc/vlan-inventory/changelog.gz \
         /usr/share/vlan-inventory/prometheus/vlan-inventory-rules.yml \
         /usr/lib/systemd/system/vlan-inventory.service /usr/lib/systemd/system/vlan-inventory.timer \
         /usr/lib/systemd/system/vlan-inventory-page.service /usr/lib/systemd/system/vlan-inventory-page.timer \
         "${fleet_files[@]#.}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is still there after dpkg -r"; fi
done
for a in "${fleet[@]}"; do
  [ ! -e "/usr/lib/systemd/system/vlan-inventory@$a.service.d" ] || fail "the drop-in folder of $a is still there"
done
[ ${#fleet[@]} -eq 0 ] || ok "dpkg -r removed the fleet programs, their man page links, the template units, instance timers and drop-ins"
if [ "$transport" = ssh ]; then
  [ -d "$ssh_etc" ] || fail "dpkg -r removed $ssh_etc, which holds the administrator's host keys and credential"
  ok "dpkg -r left $ssh_etc"
fi
ok "dpkg -r removed the programs, the man pages, the doc files and the units"

step "dpkg -P"
dpkg -P vlan-inventory
installed=0
if dpkg-query -W -f '${Status}' vlan-inventory 2>/dev/null | grep -qv 'not-installed'; then
  fail "vlan-inventory still known to dpkg after dpkg -P: $(dpkg-query -W -f '${Status}' vlan-inventory)"
fi
left=$(find /etc/systemd/system \( -name 'vlan-inventory*' -o -lname '*vlan-inventory*' \) -printf '%p -> %l\n')
[ -z "$left" ] || fail "after dpkg -P links to the package's units stay:"$'\n'"$left"
records=$(find "$dsh_state" -name '*vlan-inventory*' 2>/dev/null)
[ -z "$records" ] || fail "after dpkg -P deb-systemd-helper still keeps: ${records//$'\n'/ }"
ok "dpkg -P: no link to the package's units under /etc/systemd/system, no record of them ($(wc -l <"$work/enabled") links before)"
if [ "$transport" = ssh ]; then
  [ ! -e "$ssh_etc" ] || fail "dpkg -P left the empty $ssh_etc"
  ok "dpkg -P removed the empty $ssh_etc"
fi

if [ ${#fleet[@]} -gt 0 ] && [ "$transport" != ssh ]; then
  step "lintian --pedantic on a package for a fleet of 200"
  make_package fleet-200 "$(seq -f '10.0.0.%g' 1 200 | paste -sd ';')"
  lintian_clean "$made_deb" lintian-200
  ok "lintian --pedantic on the fleet of 200: no errors or warnings ($tags info/pedantic tags)"
fi

units_after_purge

echo "package-test: all $checks checks passed"
