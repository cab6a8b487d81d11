#!/bin/bash
# Builds everything with ASan and UBSan in build-asan and runs the whole ctest
# suite on it, the end-to-end cases included, so the tool and the simulated
# switch they start are the instrumented binaries. Fails on a failed test and
# on any sanitizer report, also one from a process whose exit status no test
# looks at (a simulator a test kills, say): reports go to files, read at the end.
#
#   .ci/sanitize.sh [extra ctest arguments]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-asan

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
echo "== configure and build $build"
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVLAN_INVENTORY_SANITIZE=ON -DVLAN_INVENTORY_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"

# LeakSanitizer stops the process's threads with ptrace at exit. Where ptrace
# is refused (some containers, or inside a user namespace on some kernels) it
# dies with a fatal error instead of checking, and the e2e cases run the tool
# inside `unshare -rn`. So try it there on a program that leaks on purpose:
# leak checks stay on only if it reports that leak.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
printf '#include <cstdlib>\nint main() { void* volatile p = std::malloc(41); p = nullptr; return 0; }\n' >"$work/leak.cc"
"$cxx" -g -fsanitize=address "$work/leak.cc" -o "$work/leak"
probe() { ASAN_OPTIONS=detect_leaks=1 "$@" "$work/leak" 2>&1 || true; }
if unshare -rn true 2>/dev/null; then
  where="inside unshare -rn"
  out=$(probe unshare -rn)
else
  where="here"
  out=$(probe)
fi
if grep -q 'detected memory leaks' <<<"$out"; then
  leaks=1
  echo "== LeakSanitizer works $where: detect_leaks=1"
else
  leaks=0
  echo "== LeakSanitizer does not work $where, leak checks off (detect_leaks=0):" >&2
  # shellcheck disable=SC2001  # indents every line of a many-line text
  sed 's/^/   /' <<<"$out" | head -5 >&2
fi

export ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="log_path=$reports/lsan"

# Cases labelled slow wait out long limits and add nothing the sanitizers see.
ctest_args=(--test-dir "$build" --output-on-failure -j "$(nproc)")
if ctest --test-dir "$build" --print-labels | grep -qx '  slow'; then ctest_args+=(-LE slow); fi
echo "== ctest ${ctest_args[*]} $*"
status=0
ctest "${ctest_args[@]}" "$@" || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "FAIL: sanitizer reports (kept in $reports):" >&2
  for f in "$reports"/*; do
    echo "--- $f" >&2
    head -60 "$f" >&2
  done
  status=1
fi
[ "$status" -eq 0 ] && echo "ok: sanitized suite passed, no sanitizer reports"
exit "$status"
