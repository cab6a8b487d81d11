#!/bin/sh
# The README's first command as a newcomer runs it: scripts/demo.sh builds
# (here into a tree of the suite's own) and runs the tool twice against the
# simulated switch in a private network namespace. It must end 0, write no
# control byte but LF and TAB (so no ESC drives the terminal, the report's
# shown as ^[ instead), and show vlan-inventory-status's table of the record
# its second run kept.
#
#   demo.sh SOURCE_DIR BUILD_DIR
set -u
src=$1 build=$2
if ! why=$(unshare -rn true 2>&1); then
  echo "SKIP: the demo needs a private network namespace, and 'unshare -rn' fails here:" \
       "${why:-no reason given}" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rc=0
TMPDIR=$work VINV_DEMO_BUILD_DIR=$build timeout -s KILL 540 "$src/scripts/demo.sh" \
  >"$work/out" 2>"$work/err" </dev/null || rc=$?
[ "$rc" -eq 0 ] || fail "demo.sh exited $rc: $(tail -n 20 "$work/err")"
for stream in out err; do
  # Each control byte found, in hex, with its count: "1b x9 0d x297".
  controls=$(LC_ALL=C tr -d '\n\t\040-\176\200-\377' <"$work/$stream" | od -An -v -tx1 |
             tr -s ' ' '\n' | sed '/^$/d' | sort | uniq -c | awk '{ printf " %s x%s", $2, $1 }')
  [ -z "$controls" ] || fail "demo.sh's standard $stream holds control bytes:$controls"
done
# The report was shown, its escapes visible, through to its last line.
grep -q '^\^\[ 27\^M$' "$work/out" || fail "no ESC of the dump shown as ^[: $(head -n 5 "$work/out")"
grep -q '^Done!\^M$' "$work/out" || fail "the report's last line is not shown"
# The status's table of the kept record: its head, the switch's row, the summary.
grep -Eq '^SWITCH +LAST RUN +RESULT ' "$work/out" || fail "no status table: $(tail -n 8 "$work/out")"
grep -Eq '^127\.0\.0\.1 +[0-9T:Z-]+ +ok +.* ok$' "$work/out" ||
  fail "no good row of 127.0.0.1 in the table: $(tail -n 8 "$work/out")"
grep -q '^1 switch: 0 failed, 0 stale, 0 cut short, 0 changed$' "$work/out" ||
  fail "no summary of one good switch: $(tail -n 8 "$work/out")"
[ "$failures" -eq 0 ] || { echo "demo.sh's output:" >&2; tail -n 12 "$work/out" >&2; exit 1; }
echo "ok: demo.sh ran, showed no control byte, and the status's table of its record"
