#!/bin/bash
# The one way scripts start the simulated switch: --background returns once
# the port listens (a connection made right after it is accepted), leaves the
# simulator running with its pid in the file and no hold on the caller's
# standard output; when it cannot listen it fails at once with the cause and
# leaves nothing running. --stop returns once the port is free again. In a
# private network namespace, so port 23 is the case's own.
#
#   sim_background.sh SWITCH_SIM
set -u

case_name=sim-background sim=$1

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
enter_netns "$@"

# Runs the simulator with a bound on its time; leaves bg_rc, bg_out, bg_err.
# A start that does not return at once is killed and fails the case.
bg() {
  bg_rc=0
  timeout -s KILL 5 "$sim" "$@" >"$work/bg.out" 2>"$work/bg.err" || bg_rc=$?
  bg_out=$(cat "$work/bg.out") bg_err=$(cat "$work/bg.err")
  [ "$bg_rc" -ne 137 ] || fail "'$*' did not return within 5 s"
}

start_sim --vlans typical
pid=$(cat "$sim_pid_file")
[[ "$pid" =~ ^[1-9][0-9]*$ ]] || fail "pid file holds '$pid'"
[ "$(cat "$work/sim.out")" = "vlan-inventory-switch-sim listening on 127.0.0.1:23" ] ||
  fail "the listening line: $(cat "$work/sim.out")"
# No wait and no retry: it listens once the start has returned.
if exec 3<>/dev/tcp/127.0.0.1/23; then exec 3>&-; else fail "no connection right after the start"; fi
[ -d "/proc/$pid" ] || fail "the simulator $pid does not run"

# Starts that cannot listen: ARGS|the line on stderr. Each fails at once,
# exit 1, prints no listening line and writes no pid file.
cases=(
  "--port 23|bind 127.0.0.1:23: Address already in use"
  "--address 192.0.2.1 --port 23|bind 192.0.2.1:23: Cannot assign requested address"
  "--address nowhere|listen address 'nowhere' is not a dotted IPv4 address"
)
for entry in "${cases[@]}"; do
  read -ra args <<<"${entry%%|*}"
  rm -f "$work/other.pid"
  bg "${args[@]}" --background "$work/other.pid"
  [ "$bg_rc" -eq 1 ] || fail "${args[*]}: exit $bg_rc, want 1"
  [ "$bg_err" = "vlan-inventory-switch-sim: ${entry#*|}" ] || fail "${args[*]}: stderr '$bg_err'"
  [ -z "$bg_out" ] || fail "${args[*]}: stdout '$bg_out'"
  [ ! -e "$work/other.pid" ] || fail "${args[*]}: a pid file was written"
done

# A pid file that cannot be written: the cause, and the simulator it had
# started is gone when the start returns (its port free again).
bg --port 2323 --background "$work/no-such-folder/sim.pid"
[ "$bg_rc" -eq 1 ] || fail "unwritable pid file: exit $bg_rc, want 1"
[ "$bg_err" = "vlan-inventory-switch-sim: cannot write $work/no-such-folder/sim.pid: No such file or directory" ] ||
  fail "unwritable pid file: stderr '$bg_err'"
if exec 3<>/dev/tcp/127.0.0.1/2323; then exec 3>&-; fail "port 2323 still listens"; fi 2>/dev/null

# Started inside $(...): the capture ends when the start returns, as the
# simulator holds no copy of its standard output (the inner shell's capture,
# so the time-out can end one that waits).
# shellcheck disable=SC2016  # $0 and $1 are the inner shell's
line=$(timeout -s KILL 5 bash -c 'line=$("$0" --port 2324 --background "$1") && echo "$line"' \
  "$sim" "$work/captured.pid" 2>"$work/bg.err")
[ "$line" = "vlan-inventory-switch-sim listening on 127.0.0.1:2324" ] ||
  fail "started in \$(...): '$line' $(cat "$work/bg.err")"
bg --stop "$work/captured.pid"
[ "$bg_rc" -eq 0 ] || fail "--stop of the captured one: exit $bg_rc: $bg_err"

# --stop returns once it has ended: port 23 takes a new simulator at once;
# a second --stop finds it gone and is content.
bg --stop "$sim_pid_file"
[ "$bg_rc" -eq 0 ] || fail "--stop: exit $bg_rc: $bg_err"
bg --stop "$sim_pid_file"
[ "$bg_rc" -eq 0 ] || fail "--stop of one that ended: exit $bg_rc: $bg_err"
sim_pid_file=
start_sim --vlans none
stop_sim
finish
