#!/bin/sh
# The checks CI runs beside the tests: C++ formatting (.clang-format),
# static checks (.clang-tidy), shellcheck over every shell script, the
# layout (which room of src/ may include which) and how scripts start the
# simulated switch (sim-start).
# Missing Debian packages are installed when run as root, else named.
#
#   scripts/check.sh [--fix] [format] [tidy] [shellcheck] [layout] [sim-start]
#                                                               (no name: all)
#
# --fix formats the C++ files in place (clang-format -i) instead of checking.
# tidy configures build-tidy with clang (the fuzz targets need it) and runs
# clang-tidy over every file of its compile commands: src/, sim/, bench/,
# fuzz/ and tests/support/private_netns.cc.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

fix=0
checks=
for arg in "$@"; do
  case $arg in
    --fix) fix=1 ;;
    format | tidy | shellcheck | layout | sim-start) checks="$checks $arg" ;;
    *) echo "usage: scripts/check.sh [--fix] [format] [tidy] [shellcheck] [layout] [sim-start]" >&2
       exit 2 ;;
  esac
done
[ -n "$checks" ] || checks="format tidy shellcheck layout sim-start"

# shellcheck disable=SC2086  # one word per package
vinv_need_packages check.sh $VINV_PACKAGES_CHECK

# Tracked files in a clone; every file otherwise (an unpacked source tree).
tree_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files
  else
    find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||'
  fi
}

cxx_files() {
  tree_files | grep -E '\.(cc|h)$'
}

# *.sh, and any other file that starts with a shell's #! line or names its
# shell for shellcheck (sourced files have no #!).
shell_files() {
  tree_files | while IFS= read -r f; do
    case $f in
      *.sh) echo "$f" ;;
      *)
        first=$(head -n 1 "$f" 2>/dev/null | tr -d '\0') || continue
        case $first in
          '#!'*sh | '#!'*'sh '* | '# shellcheck shell='*) echo "$f" ;;
        esac
        ;;
    esac
  done
}

failed=0

# The end of a check: NAME, its FINDINGS (one a line), the HEADER over them
# on standard error (the run then fails), or the OK text when there are none.
verdict() {
  if [ -n "$2" ]; then
    echo "$1: $3:" >&2
    printf '%s\n' "$2" | sed 's/^/  /' >&2
    failed=1
  else
    echo "$1: ok, $4"
  fi
}

check_format() {
  if [ "$fix" -eq 1 ]; then
    cxx_files | xargs clang-format -i
    echo "format: formatted $(cxx_files | wc -l) files with $(clang-format --version)"
    return
  fi
  bad=$(cxx_files | while IFS= read -r f; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"
  done)
  verdict format "$bad" \
    "these differ from .clang-format (scripts/check.sh --fix format formats them)" \
    "$(cxx_files | wc -l) files"
}

check_tidy() {
  build="build-tidy"
  # An SSH build: its code is the telnet build's and the SSH channel's.
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVLAN_INVENTORY_FUZZ=ON -DVLAN_INVENTORY_BENCH=ON -DVLAN_INVENTORY_TESTS=OFF \
    -DSWITCH_TRANSPORT=ssh -DSWITCH_SSH_USER=inventory >/dev/null
  files=$(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' "$build/compile_commands.json")
  log=$(mktemp)
  # shellcheck disable=SC2086  # one word per file
  if printf '%s\n' $files | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet >"$log" 2>&1; then
    echo "tidy: ok, $(printf '%s\n' $files | wc -l) files"
  else
    grep -E '(warning|error): ' "$log" | sort -u >&2
    echo "tidy: findings above ($(clang-tidy --version | grep -i version | head -n 1))" >&2
    failed=1
  fi
  rm -f "$log"
}

check_shellcheck() {
  scripts=$(shell_files)
  # shellcheck disable=SC2086  # one word per script
  if shellcheck $scripts; then
    echo "shellcheck: ok, $(echo "$scripts" | wc -l) scripts"
  else
    failed=1
  fi
}

# The run's routines know nothing of what is built on them: a room and the
# rooms of src/ none of its files may include from.
layout_rules="inventory:cli,record"

check_layout() {
  bad=
  for rule in $layout_rules; do
    room=${rule%%:*}
    above=$(echo "${rule#*:}" | tr , '|')
    found=$(tree_files | grep "^src/$room/" | xargs grep -HnE "^#include \"($above)/" || true)
    [ -z "$found" ] ||
      bad="${bad:+$bad
}$found (src/$room/ includes nothing from $(echo "$above" | tr '|' ' '))"
  done
  verdict layout "$bad" "includes that run back up" "$(echo "$layout_rules" | wc -w) rules"
}

# The simulated switch is started with --background, which returns once it
# listens or fails with the cause: no script waits for its "listening" line
# (a grep for it) or puts it in the background by itself, in any form (a
# trailing &, & then more commands, & in a subshell). Continued lines are
# joined first, so a start spread over several is seen whole; redirections
# (2>&1, &>) and && are not a background &.
# shellcheck disable=SC2016  # awk's own $0 and $sim patterns
sim_start_awk='
  /\\$/ { line = line substr($0, 1, length($0) - 1); next }
  { line = line $0; n = FNR }
  line !~ /^[ \t]*#/ {
    hit = line ~ /grep[^|;]*listening/
    rest = line
    while (!hit && match(rest, /switch-sim"?|"\$\{?sim\}?"|\$\{?sim\}?([^A-Za-z0-9_]|$)/)) {
      rest = substr(rest, RSTART + RLENGTH)
      tail = rest
      gsub(/[0-9]*[<>]&[0-9-]*|&>>?|&&/, " ", tail)
      sub(/[;|].*$/, "", tail)
      hit = tail ~ /&/
    }
    if (hit) print f ":" n ": " line
  }
  { line = "" }'

# shellcheck disable=SC2016,SC1003  # the samples are text, never expanded
check_sim_start() {
  # The rule first catches what it is for, and passes a start as it should be
  # (this file, which holds the samples, is not itself checked).
  bad_starts=$(printf '%s\n' '"$sim" --port 24 >out 2>&1 & pid=$!' '( "$sim" --port 25 & )' \
    '"$sim" --port 26 &' 'switch-sim --port 27 \' '  --sessions 1 &' '${sim} --port 28&' \
    'grep -q listening sim.out')
  caught=$(printf '%s\n' "$bad_starts" | awk -v f=sample "$sim_start_awk" | wc -l)
  good=$(printf '%s\n' '"$sim" --port 23 --background "$pidfile" >out 2>&1 && return 0' \
    '"$sim" --stop "$sim_pid_file" || fail "not stopped"; sleep 1 &' | awk -v f=sample "$sim_start_awk")
  if [ "$caught" -ne 6 ] || [ -n "$good" ]; then
    verdict sim-start "the rule caught $caught of 6 bad starts${good:+, and flagged: $good}" \
      "the rule itself is wrong" ""
    return
  fi
  found=$(shell_files | grep -vx scripts/check.sh | while IFS= read -r f; do
    awk -v f="$f" "$sim_start_awk" "$f"
  done)
  verdict sim-start "$found" \
    "these wait for the simulated switch themselves (start it with --background)" \
    "$(shell_files | wc -l) scripts"
}

for c in $checks; do
  case $c in
    format) check_format ;;
    tidy) check_tidy ;;
    shellcheck) check_shellcheck ;;
    layout) check_layout ;;
    sim-start) check_sim_start ;;
  esac
done
exit "$failed"
