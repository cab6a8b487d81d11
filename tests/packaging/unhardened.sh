#!/bin/bash
# The hardening check must fail, naming each mark, on a program built
# without any of them.
#
#   unhardened.sh CXX HARDENING_SH
set -euo pipefail
cxx=$1 check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A local array and a copy of unknown length: the stack protector and
# fortify would both have work here if they were on.
cat >"$work/plain.cc" <<'CC'
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
  char buffer[64];
  std::strcpy(buffer, argc > 1 ? argv[1] : "none");
  std::printf("%s\n", buffer);
  return 0;
}
CC
"$cxx" -O2 -U_FORTIFY_SOURCE -fno-stack-protector -fno-pie -no-pie -Wl,-z,norelro -Wl,-z,lazy \
  "$work/plain.cc" -o "$work/plain"
rc=0
"$check" "$work/plain" >"$work/out" 2>&1 || rc=$?
cat "$work/out"
[ "$rc" -eq 1 ] || { echo "FAIL: the check exited $rc on an unhardened program" >&2; exit 1; }
for mark in 'PIE (Type DYN and FLAGS_1 PIE)' GNU_RELRO BIND_NOW __stack_chk_fail 'a fortified libc call'; do
  grep -qF "$mark" "$work/out" || { echo "FAIL: the check did not name $mark" >&2; exit 1; }
done
echo "ok: the check names every missing mark"
