#!/bin/bash
# The echo probe's capability is given up once its socket is open: a copy of
# the tool with cap_net_raw on the file, run as nobody in a network namespace
# of its own, has none left (CapEff and CapPrm 0 in /proc/PID/status) while
# it waits for the switch's banner, and still makes its whole run.
#
#   capabilities.sh VLAN_INVENTORY SWITCH_SIM
set -u
tool=$1 sim=$2
PATH=$PATH:/usr/sbin:/sbin

fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root, to set a file capability and run as nobody" >&2; exit 77; }
need() { command -v "$1" >/dev/null || fail "$1 not found: install Debian package $2"; }
need setcap libcap2-bin
need setpriv util-linux
need unshare util-linux
need ip iproute2

# Root's own namespace would let nobody through on a ping socket where
# ping_group_range allows it; a new one starts with none allowed ("1 0"), so
# only the file capability opens the probe's raw socket.
if [ -z "${VINV_CAP_IN_NETNS:-}" ]; then
  why=$(unshare -n true 2>&1) || { echo "SKIP: 'unshare -n' fails here: ${why:-no reason given}" >&2; exit 77; }
  exec unshare -n env VINV_CAP_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up || fail "loopback not up"

work=$(mktemp -d)
sim_pid_file=''
run_pid=''
cleanup() {
  if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null; fi
  [ -z "$sim_pid_file" ] || "$sim" --stop "$sim_pid_file"
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nobody runs the copy from here
cp "$tool" "$work/vlan-inventory"
setcap cap_net_raw+ep "$work/vlan-inventory" || fail "setcap failed"

sim_pid_file=$work/sim.pid
"$sim" --port 23 --vlans typical --banner-delay-ms 3000 --background "$sim_pid_file" \
  >"$work/sim.out" 2>"$work/sim.err" || fail "simulator did not start: $(cat "$work/sim.err")"

# A sanitized build's reports (.ci/sanitize.sh sets log_path in a folder of
# root's) go, as nobody, to a folder of the test's; any there fail the test.
san_env=()
if [ -n "${ASAN_OPTIONS:-}${UBSAN_OPTIONS:-}${LSAN_OPTIONS:-}" ]; then
  mkdir -m 1777 "$work/san"
  san_env=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$work/san/asan"
           "UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$work/san/ubsan"
           "LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}log_path=$work/san/lsan")
fi
env "${san_env[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/vlan-inventory" \
  >"$work/out" 2>"$work/err" &
run_pid=$!
# The line is out before the banner wait begins; it is written only after
# the probe was answered, so the raw socket did open: the file capability
# took effect.
for _ in $(seq 200); do grep -q "Connected. Authenticating" "$work/out" && break; sleep 0.05; done
grep -q "Connected. Authenticating" "$work/out" || fail "never connected: $(cat "$work/out" "$work/err")"
status=$(grep -E '^Cap(Eff|Prm):' "/proc/$run_pid/status")
grep -q "^Uid:[[:space:]]*$(id -u nobody)[[:space:]]" "/proc/$run_pid/status" || fail "the run is not nobody's"
wait "$run_pid"
rc=$?
run_pid=
failures=0
for cap in CapEff CapPrm; do
  grep -qE "^$cap:[[:space:]]+0+$" <<<"$status" || { echo "FAIL: during the banner wait: $(grep "^$cap" <<<"$status")" >&2; failures=1; }
done
[ "$rc" -eq 0 ] || { echo "FAIL: exit status $rc: $(cat "$work/err")" >&2; failures=1; }
tail -n 1 "$work/out" | grep -q '^m' || { echo "FAIL: the report does not end with m" >&2; failures=1; }
if compgen -G "$work/san/*" >/dev/null; then
  echo "FAIL: sanitizer reports of the run as nobody:" >&2
  head -n 60 "$work"/san/* >&2
  failures=1
fi
[ "$failures" -eq 0 ] || exit 1
echo "ok: no capability left during the banner wait ($(tr '\n' ' ' <<<"$status"))"
