#!/bin/bash
# Builds the libFuzzer targets (clang, with ASan and UBSan) in build-fuzz and
# runs each for a while on a scratch copy of its checked-in seeds, so the
# corpus in fuzz/corpus stays as committed. Fails when a target crashes, trips
# a sanitizer or finds the library differing from its model (abort); the
# input that did it is kept under build-fuzz/fuzz-findings/.
#
#   .ci/fuzz.sh [SECONDS_PER_TARGET]     (default 30, or $FUZZ_SECONDS)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-${FUZZ_SECONDS:-30}}
# The reply target takes a whole switch session; 100 KB is far past any
# real one. Listings longer than 16 KB only repeat rows past the tenth.
# A plan of 64 KB has some thousand rows, more than any rule of it needs.
declare -A max_len=([fuzz_listing]=16384 [fuzz_reply]=102400 [fuzz_plan]=65536)
targets=(fuzz_listing fuzz_reply fuzz_plan)

# libFuzzer's runtime lies beside compiler-rt's builtins for the target clang
# builds for, which clang names itself: .../libclang_rt.builtins-ARCH.a, or
# .../ARCH-TRIPLE/libclang_rt.builtins.a where runtimes go per target.
fuzzer_runtime() {
  local builtins
  builtins=$(clang++ --rtlib=compiler-rt -print-libgcc-file-name 2>/dev/null) || return 1
  echo "${builtins/libclang_rt.builtins/libclang_rt.fuzzer}"
}
runtime_present() {
  local runtime
  runtime=$(fuzzer_runtime) && [ -f "$runtime" ]
}
# A fresh machine has gcc only; as root the shared list brings clang.
source "$root/scripts/packages.sh"
# shellcheck disable=SC2086  # one word per package
vinv_need_packages fuzz.sh $VINV_PACKAGES_FUZZ
if ! command -v clang++ >/dev/null; then
  echo "fuzz: needs clang++ and libFuzzer (Debian: clang libclang-rt-dev)" >&2
  exit 1
elif ! runtime_present; then
  echo "fuzz: no libFuzzer runtime at '$(fuzzer_runtime)' (Debian: libclang-rt-dev)" >&2
  exit 1
fi

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
echo "== configure and build $build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLAN_INVENTORY_FUZZ=ON -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=$build/fuzz-findings
failed=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/out"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/corpus/"
  seeds=$(find "$work/$t/corpus" -type f | wc -l)
  echo "== $t: ${seconds} s from $seeds seeds, -max_len=${max_len[$t]}"
  # -timeout catches a stuck run (the client's idle limit is set to 1 s);
  # slow inputs for the models are well under it.
  status=0
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=60 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/$t/out/" \
    "$work/$t/corpus" >"$work/$t/log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t/log")
  grown=$(find "$work/$t/corpus" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    failed=1
    mkdir -p "$findings/$t"
    cp "$work/$t/out/"* "$findings/$t/" 2>/dev/null || true
    cp "$work/$t/log" "$findings/$t/log"
    echo "FAIL: $t exited $status after ${runs:-?} runs; input and log in $findings/$t" >&2
    grep -E -A3 '^\*\*\* |ERROR: |SUMMARY: ' "$work/$t/log" | head -40 >&2
  else
    echo "ok: $t: ${runs:-?} runs (${rate:-?}/s), corpus $seeds -> $grown inputs"
  fi
done
exit "$failed"
