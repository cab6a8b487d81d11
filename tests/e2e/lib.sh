# shellcheck shell=bash
# shellcheck disable=SC2154  # case_name, tool, sim: set by the driver that sources this
# Sourced by the end-to-end drivers (e2e.sh, faults.sh). A driver sets
# case_name, tool, sim and expected_dir, calls enter_netns "$@", runs its case
# with the helpers below and ends with finish.

# Re-runs the driver in a private network namespace of its own, so port 23,
# the echo replies and any firewall rule belong to this one case.
# A missing tool fails the case at once, naming its package; a machine that
# refuses user namespaces skips it (exit 77), saying so.
enter_netns() {
  # ip and nft live in sbin, which a normal user's PATH lacks.
  PATH=$PATH:/usr/sbin:/sbin
  need_tool /usr/bin/time "GNU time (Debian package 'time')"
  need_tool unshare "Debian package util-linux"
  need_tool ip "Debian package iproute2"
  if [ -z "${VINV_E2E_IN_NETNS:-}" ]; then
    local why
    if ! why=$(unshare -rn true 2>&1); then
      echo "SKIP: needs a private network namespace, and 'unshare -rn' fails here: ${why:-no reason given}" >&2
      exit 77
    fi
    exec unshare -rn env VINV_E2E_IN_NETNS=1 "$0" "$@"
  fi
  ip link set lo up || exit 1
  work=$(mktemp -d)
  trap cleanup EXIT
}

need_tool() {
  case $1 in
    */*) [ -x "$1" ] && return 0 ;;
    *) command -v "$1" >/dev/null && return 0 ;;
  esac
  echo "FAIL: $1 not found: install $2" >&2
  exit 1
}

sim_pid_file=
failures=0
status=
elapsed_ms=
peak_kib=

# Ends the simulator start_sim started, if one runs, and returns once it has
# ended: port 23 is free again and its log whole.
stop_sim() {
  if [ -n "$sim_pid_file" ]; then
    "$sim" --stop "$sim_pid_file" || fail "the simulator did not stop: $(cat "$work/sim.err")"
    sim_pid_file=
  fi
}

# Returns once the simulator has ended by itself (after its --sessions), so
# its log is whole.
wait_sim() {
  "$sim" --wait "$sim_pid_file" || fail "the simulator did not end: $(cat "$work/sim.err")"
  sim_pid_file=
}

cleanup() {
  stop_sim
  rm -rf "$work"
}

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Starts the simulator on port 23 with the given flags; it returns once the
# port listens, or fails at once with the cause.
start_sim() {
  sim_pid_file=$work/sim.pid
  "$sim" --port 23 --log "$work/sim.log" --background "$sim_pid_file" "$@" \
    >"$work/sim.out" 2>"$work/sim.err" && return 0
  fail "simulator did not start: $(cat "$work/sim.err")"
  sim_pid_file=
  exit 1
}

# Arguments for the tool's next run_tool (none by default, as a run has).
tool_args=()

# The namespace's ICMP and TCP counters: an echo sent or a connection tried
# changes them.
traffic_counters() { grep -E '^(Icmp|Tcp): [0-9]' /proc/net/snmp; }

# Runs the tool under GNU time and a watchdog; leaves out, err, status,
# elapsed_ms and peak_kib behind. Standard output: a file by default,
# "closed", "full" (/dev/full), or "head N" (a reader that takes N bytes and
# goes away; out holds what it passed on). A run still going after
# run_limit_s seconds is killed and counted as a hang.
run_tool() {
  local limit=${run_limit_s:-20}
  # shellcheck disable=SC2054  # the comma belongs to time's format, not a list
  local timed=(/usr/bin/time -f %e,%M -o "$work/time" timeout -s KILL "$limit")
  : >"$work/out"
  case ${1:-file} in
    file) "${timed[@]}" "$tool" "${tool_args[@]}" >"$work/out" 2>"$work/err" ;;
    closed)
      # shellcheck disable=SC2016  # $0 is the inner shell's: the tool, started with stdout closed
      "${timed[@]}" sh -c 'exec "$0" >&-' "$tool" 2>"$work/err" ;;
    full) "${timed[@]}" "$tool" >/dev/full 2>"$work/err" ;;
    head) "${timed[@]}" "$tool" 2>"$work/err" | head -c "$2" >"$work/out" ;;
  esac
  status=${PIPESTATUS[0]}
  [ "$status" -eq 137 ] && fail "the run did not end within $limit s"
  local secs
  IFS=, read -r secs peak_kib < <(tail -n 1 "$work/time")
  if [[ "$peak_kib" =~ ^[0-9]+$ && "$secs" =~ ^([0-9]+)\.([0-9]{2})$ ]]; then
    elapsed_ms=$((10#${BASH_REMATCH[1]} * 1000 + 10#${BASH_REMATCH[2]} * 10))
  else
    fail "no measurement from GNU time: $(cat "$work/time")"
    elapsed_ms=-1 peak_kib=-1
  fi
}

# journal_replay FILE: the journal FILE replayed by jq from its first line;
# record_listing FILE: the VLANs of the record FILE; each one sorted object of
# number: name.
journal_replay() {
  jq -sc 'reduce .[] as $l ({};
            (reduce $l.removed[] as $v (.; del(.[$v.id | tostring])))
            | (reduce $l.added[] as $v (.; .[$v.id | tostring] = $v.name))
            | (reduce $l.renamed[] as $v (.; .[$v.id | tostring] = $v.to)))' "$1" | jq -Sc .
}
record_listing() { jq -Sc '[.vlans[] | {key: (.id | tostring), value: .name}] | from_entries' "$1"; }
# expect_journal_replays WHAT FOLDER: FOLDER/history.jsonl replays to the
# VLANs of FOLDER/inventory.json.
expect_journal_replays() {
  local replayed listed
  replayed=$(journal_replay "$2/history.jsonl")
  listed=$(record_listing "$2/inventory.json")
  [ "$replayed" = "$listed" ] || fail "$1: the journal replays to $replayed, the record lists $listed"
}

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, want $1 (stderr: $(cat "$work/err"))"; }

expect_report() {
  if ! cmp -s "$1" "$work/out"; then
    fail "report differs from $1"
    diff <(cat -A "$1") <(cat -A "$work/out") | head -20 >&2
  fi
}

expect_report_text() {
  printf '%b' "$1" >"$work/want"
  expect_report "$work/want"
}

# One line on standard error, and it must match the pattern.
expect_stderr() {
  local lines
  lines=$(wc -l <"$work/err")
  [ "$lines" -eq 1 ] || fail "stderr has $lines lines: $(cat "$work/err")"
  grep -qE "$1" "$work/err" || fail "stderr '$(cat "$work/err")' does not match '$1'"
}

expect_no_stderr() { [ ! -s "$work/err" ] || fail "stderr: $(cat "$work/err")"; }

# The simulator writes its log when a session ends, so stop it first: a
# session still being torn down must not slip past the check.
expect_no_session() {
  stop_sim
  [ ! -s "$work/sim.log" ] || fail "a TCP connection reached the switch: $(cat "$work/sim.log")"
}

# Every byte the tool sent in its one session, written as the simulator's
# log escapes it ('\r\n' for CR LF).
expect_sent() {
  stop_sim
  local sessions got
  sessions=$(grep -c '^session ' "$work/sim.log" 2>/dev/null)
  got=$(sed -n 's/^session 1 received: //p' "$work/sim.log")
  if [ "$sessions" != 1 ] || [ "$got" != "$1" ]; then
    fail "the switch received '$got' in ${sessions:-0} sessions, want '$1' in one"
  fi
}

expect_within_ms() {
  if [ "$elapsed_ms" -lt "$1" ] || [ "$elapsed_ms" -gt "$2" ]; then
    fail "took $elapsed_ms ms, want $1..$2 ms"
  fi
}

# A bound on the tool's own memory. Under ASan the peak is mostly the
# sanitizer's: shadow memory, red zones and a quarantine that holds freed
# blocks back (up to 256 MiB by default), which changes from one compiler
# release to the next. So the sanitizer build (VINV_E2E_SANITIZED) does not
# check it; the plain build does, in every suite run.
expect_peak_below_kib() {
  if [ -n "${VINV_E2E_SANITIZED:-}" ]; then
    echo "note: peak RSS $peak_kib KiB, bound of $1 KiB not checked under the sanitizers"
    return
  fi
  [ "$peak_kib" -lt "$1" ] || fail "peak RSS $peak_kib KiB, want below $1 KiB"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    if [ -f "$work/out" ]; then
      echo "--- report ---" >&2
      cat -A "$work/out" | head -40 >&2
    fi
    exit 1
  fi
  echo "ok: $case_name (${elapsed_ms:-0} ms, ${peak_kib:-0} KiB)"
  exit 0
}
