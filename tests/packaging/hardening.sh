#!/bin/bash
# Checks ELF executables for the marks Debian's hardening flags leave, with
# readelf: PIE (type DYN with the PIE flag), a GNU_RELRO segment, BIND_NOW,
# the stack protector's __stack_chk_fail, and fortified libc calls.
#
#   hardening.sh BINARY...
#
# A fortified call shows as an import of __NAME_chk, or of __open_2 and its
# kin (glibc's open, checked for a mode with O_CREAT). The compiler drops the
# check where it proves a call in bounds, so a binary may rightly have only
# the latter; at least one __NAME_chk is asked of the binaries together.
# Prints the readelf lines it judged; exits 1 on the first binary lacking one.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 BINARY..." >&2; exit 2; }
command -v readelf >/dev/null || { echo "hardening: needs readelf (package binutils)" >&2; exit 1; }

failed=0
chk_total=0
for bin in "$@"; do
  [ -f "$bin" ] || { echo "hardening: FAIL: no file $bin" >&2; failed=1; continue; }
  name=$(basename "$bin")
  lack=()
  type=$(LC_ALL=C readelf -W -h "$bin" | grep -E '^ *Type:' || true)
  relro=$(LC_ALL=C readelf -W -l "$bin" | grep -E '^ *GNU_RELRO ' || true)
  dynamic=$(LC_ALL=C readelf -W -d "$bin")
  bind_now=$(grep -E '\(FLAGS\) .*BIND_NOW|\(BIND_NOW\)' <<<"$dynamic" || true)
  pie_flag=$(grep -E '\(FLAGS_1\) .*\bPIE\b' <<<"$dynamic" || true)
  # Imports only: an undefined symbol in the dynamic symbol table.
  imports=$(LC_ALL=C readelf -W --dyn-syms "$bin" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)
  stack_chk=$(grep -x '__stack_chk_fail' <<<"$imports" || true)
  chk=$(grep -E '^__[A-Za-z0-9_]+_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' || true)
  open2=$(grep -E '^__(open|open64|openat|openat64)_2$' <<<"$imports" || true)

  echo "$name:"
  for line in "$type" "$pie_flag" "$relro" "$bind_now"; do
    # shellcheck disable=SC2001  # replaces a run of leading blanks, which ${line/} cannot
    [ -z "$line" ] || sed 's/^ */  /' <<<"$line"
  done
  echo "  stack protector: ${stack_chk:-none}"
  # shellcheck disable=SC2086,SC2116  # the split joins both lists on one line
  echo "  fortified calls: $(echo $chk $open2)"

  [[ "$type" == *"DYN"* && -n "$pie_flag" ]] || lack+=("PIE (Type DYN and FLAGS_1 PIE)")
  [ -n "$relro" ] || lack+=("GNU_RELRO")
  [ -n "$bind_now" ] || lack+=("BIND_NOW")
  [ -n "$stack_chk" ] || lack+=("__stack_chk_fail")
  [ -n "$chk$open2" ] || lack+=("a fortified libc call (__*_chk)")
  if [ -n "$chk" ]; then chk_total=$((chk_total + $(wc -l <<<"$chk"))); fi
  if [ ${#lack[@]} -gt 0 ]; then
    joined=$(printf '%s, ' "${lack[@]}")
    echo "hardening: FAIL: $bin lacks ${joined%, }" >&2
    failed=1
  fi
done
if [ "$failed" -eq 0 ] && [ "$chk_total" -eq 0 ]; then
  echo "hardening: FAIL: no __*_chk import in any of: $*" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "hardening: ok: $# binaries"
exit "$failed"
