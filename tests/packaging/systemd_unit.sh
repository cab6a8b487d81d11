#!/bin/bash
# The service as cmake --install writes it (cpack runs the same install
# code): systemd's start time-out comes after the tool's own run limit, so
# the journal shows the tool's line and not a killed unit; the only address
# it may reach is the one the binary was built for; it saves to its state
# folder as the user the sysusers.d file makes; systemd-analyze verify and
# security find nothing wrong. The run limit and the address are read
# from the binary's --help, not restated here. The unit writer on its own
# puts in another address too, and refuses a service without its one
# IPAddressAllow= line or with a second one. The page's units run the
# status into the records folder with no network at all. A build without a
# fleet installs no template units.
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
state=/var/lib/vlan-inventory
grep -qx "ExecStart=$work/prefix/bin/vlan-inventory --save $state" "$service" ||
  fail "ExecStart= is not the installed $work/prefix/bin/vlan-inventory --save $state: $(grep ExecStart "$service")"

# The record's owner and folder. Every unit writes the one folder, so the
# user is the package's, from its sysusers.d file, not a dynamic one; the
# folder the tool saves to is the one systemd makes writable under
# ProtectSystem=strict, and others may search it (node_exporter reads the
# .prom files there) but write nothing.
unit_setting() {
  local lines
  mapfile -t lines < <(sed -n "s/^$2=//p" "$1")
  [ ${#lines[@]} -le 1 ] || fail "$(basename "$1"): $2= is set ${#lines[@]} times: ${lines[*]}"
  echo "${lines[0]:-}"
}
setting() { unit_setting "$service" "$1"; }
user=$(setting User) group=$(setting Group)
[ "$(setting DynamicUser)" != yes ] || fail "the service runs as a dynamic user"
[ "/var/lib/$(setting StateDirectory)" = "$state" ] ||
  fail "StateDirectory=$(setting StateDirectory) is not the folder ExecStart saves to, $state"
mode=$(setting StateDirectoryMode)
if ! [[ "$mode" =~ ^0?[0-7]{3}$ ]] || (((8#$mode & 8#022) != 0 || (8#$mode & 8#005) != 8#005)); then
  fail "StateDirectoryMode=$mode: want a folder others may search and only its owner may write"
fi
sysusers=$work/prefix/lib/sysusers.d/vlan-inventory.conf
if [ ! -f "$sysusers" ]; then
  fail "no $sysusers"
elif ! command -v systemd-sysusers >/dev/null; then
  fail "systemd-sysusers not found (Debian package systemd)"
else
  # systemd-sysusers itself, into a scratch root, makes what postinst makes.
  mkdir -p "$work/root/etc"
  if ! systemd-sysusers --root="$work/root" "$sysusers" >"$work/sysusers.out" 2>&1; then
    fail "systemd-sysusers refuses $sysusers: $(cat "$work/sysusers.out")"
  fi
  IFS=: read -r name _ uid gid _ home shell < <(grep "^$user:" "$work/root/etc/passwd")
  if [ -z "$user" ] || [ "${name:-}" != "$user" ]; then
    fail "the service's User=$user is not the user $sysusers makes: $(cat "$work/root/etc/passwd")"
  elif [ "$uid" -ge 1000 ] || [ "$shell" != /usr/sbin/nologin ] || [ "$home" != "$state" ]; then
    fail "$user is not a system user without a login, at home in $state: uid $uid, shell $shell, home $home"
  fi
  [ "$(grep "^$group:" "$work/root/etc/group" | cut -d: -f3)" = "${gid:-}" ] ||
    fail "the service's Group=$group is not the primary group $sysusers gives $user"
  echo "ok: User=$user Group=$group (uid $uid from $sysusers), StateDirectory $state, mode $mode"
fi

# Documentation= names the man page; verify runs man for it.
if ! MANPATH=$work/prefix/share/man systemd-analyze verify "$service" "$units/vlan-inventory.timer" \
     >"$work/verify" 2>&1; then
  cat "$work/verify" >&2; fail "systemd-analyze verify complains"
elif [ -s "$work/verify" ]; then
  cat "$work/verify" >&2; fail "systemd-analyze verify warns"
fi
# security_holds UNIT ACCEPTED...: systemd-analyze security counts nothing
# against UNIT beyond the ACCEPTED checks.
security_holds() {
  local unit=$1 check
  shift
  if ! MANPATH=$work/prefix/share/man systemd-analyze security --offline=yes "$unit" \
       >"$work/security" 2>"$work/security.err" || [ -s "$work/security.err" ]; then
    cat "$work/security.err" >&2; fail "systemd-analyze security --offline=yes complains about $(basename "$unit")"
    return
  fi
  grep 'Overall exposure' "$work/security"
  while read -r check; do
    printf '%s\n' "$@" | grep -qxF -- "$check" ||
      fail "systemd-analyze security counts a new exposure against $(basename "$unit"): $(grep -F "✗ $check " "$work/security")"
  done < <(sed -n 's/^✗ \([^ ]*\) .*/\1/p' "$work/security")
}
# The sandbox stays as tight as it is: what systemd still counts against
# the service is this list, as it stood when the service still ran as a
# dynamic user and wrote nothing. Anything new (a umask that lets others
# read what it writes, a user that is root) fails here.
accepted=(
  "SystemCallFilter=~@resources"       # both within @system-service
  "SystemCallFilter=~@privileged"
  "RootDirectory=/RootImage="          # the program is the host's
  "PrivateMounts="                     # never set
  "AmbientCapabilities="               # CAP_NET_RAW, for the echo probe
  "CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW)"
  "RestrictAddressFamilies=~AF_(INET|INET6)"  # the echo and the TCP connection
  "PrivateNetwork="                    # would take the switch away
  "PrivateUsers="                      # would take the capability away
  "DeviceAllow="                       # what PrivateDevices= leaves
  "IPAddressDeny="                     # the allow list holds the switch
)
security_holds "$service" "${accepted[@]}"

# The page's units: the service writes the pages into the records folder as
# the run's user, with no network and no capability at all; the timer runs
# it after boot and every 15 minutes; verify and security find nothing new.
page=$units/vlan-inventory-page.service page_timer=$units/vlan-inventory-page.timer
if [ ! -f "$page" ] || [ ! -f "$page_timer" ]; then
  fail "cmake --install wrote no $page or $page_timer"
else
  want="$work/prefix/bin/vlan-inventory-status --html --output-dir $state $state"
  [ "$(unit_setting "$page" ExecStart)" = "$want" ] ||
    fail "the page's ExecStart= is '$(unit_setting "$page" ExecStart)', want '$want'"
  for row in "User|$user" "Group|$group" "StateDirectory|${state#/var/lib/}" "PrivateNetwork|yes" \
             "IPAddressDeny|any" "IPAddressAllow|" "CapabilityBoundingSet|" "AmbientCapabilities|" \
             "NoNewPrivileges|yes" "RestrictAddressFamilies|none" "DynamicUser|"; do
    IFS='|' read -r key value <<<"$row"
    [ "$(unit_setting "$page" "$key")" = "$value" ] ||
      fail "the page's $key= is '$(unit_setting "$page" "$key")', want '$value'"
  done
  mode=$(unit_setting "$page" StateDirectoryMode)
  if ! [[ "$mode" =~ ^0?[0-7]{3}$ ]] || (((8#$mode & 8#022) != 0 || (8#$mode & 8#005) != 8#005)); then
    fail "the page's StateDirectoryMode=$mode would change the records folder's mode"
  fi
  # Every 15 minutes, and after boot: systemd's own reading of the calendar
  # (its iterations are "Iter. #N" in Debian 12's systemd, "Iteration #N" in 13's).
  calendar=$(unit_setting "$page_timer" OnCalendar)
  mapfile -t elapses < <(systemd-analyze calendar --iterations=4 "$calendar" 2>/dev/null |
                         sed -n 's/^ *\(Next elapse\|Iter\(\.\|ation\) #[0-9]*\): *//p')
  gaps=
  for ((i = 1; i < ${#elapses[@]}; i++)); do
    gaps+="$(($(date -d "${elapses[i]}" +%s) - $(date -d "${elapses[i - 1]}" +%s))) "
  done
  if [ "$gaps" != "900 900 900 " ] || ! [[ "${elapses[0]:-}" =~ :(00|15|30|45):00\  ]]; then
    fail "the page timer's OnCalendar=$calendar does not elapse at each quarter hour: ${elapses[*]:-none}"
  fi
  [ -n "$(span_us "$(unit_setting "$page_timer" OnBootSec)")" ] || fail "the page timer has no OnBootSec="
  [ "$(unit_setting "$page_timer" WantedBy)" = timers.target ] || fail "the page timer is not WantedBy=timers.target"
  if ! MANPATH=$work/prefix/share/man systemd-analyze verify "$page" "$page_timer" >"$work/verify" 2>&1 ||
     [ -s "$work/verify" ]; then
    cat "$work/verify" >&2; fail "systemd-analyze verify complains about the page's units"
  fi
  # What systemd still counts against a unit that only reads and writes
  # files under ProtectSystem=strict; anything new fails.
  security_holds "$page" "RootDirectory=/RootImage=" "DeviceAllow="
  echo "ok: the page's units: $(unit_setting "$page" ExecStart) as $user, no network, every quarter hour"
fi
# A unit without network that names an address to reach is refused.
awk '{ print } /^PrivateNetwork=yes$/ { print "IPAddressAllow=localhost" }' \
  "$src/systemd/vlan-inventory-page.service" >"$work/page-allow.service"
if out=$(cmake -DUNIT_SOURCE="$work/page-allow.service" -DUNIT_OUTPUT="$work/page-allow.out.service" \
         -DBINDIR=/usr/bin -DSWITCH_ADDRESS=10.0.0.5 -P "$src/cmake/SystemdUnits.cmake" 2>&1); then
  fail "the unit writer gave the page's service an address: $(grep IPAddressAllow "$work/page-allow.out.service")"
elif [[ "$(tr -s ' \n' '  ' <<<"$out")" != *"it takes no IPAddressAllow= line"* ]]; then
  fail "the unit writer's refusal of an address for the page does not say why: $out"
fi

# The writer with an address no test build has, and with the line missing.
cmake -DUNIT_SOURCE="$src/systemd/vlan-inventory.service" -DUNIT_OUTPUT="$work/other.service" \
  -DBINDIR=/opt/vinv/bin -DSWITCH_ADDRESS=10.0.0.5 -P "$src/cmake/SystemdUnits.cmake" ||
  fail "the unit writer failed for 10.0.0.5"
[ "$(grep -E '^(IPAddressAllow|ExecStart)=' "$work/other.service" 2>/dev/null)" = \
  $'ExecStart=/opt/vinv/bin/vlan-inventory --save /var/lib/vlan-inventory\nIPAddressAllow=10.0.0.5' ] ||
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
