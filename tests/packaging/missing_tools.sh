#!/bin/bash
# cpack -G DEB must refuse, naming what to install, when dpkg-shlibdeps or
# file is missing, rather than make a package without Depends. Each case
# hides the programs in a private mount namespace (a non-executable file
# bound over each) and packages into a scratch folder.
#
#   missing_tools.sh BUILD_DIR
set -euo pipefail
build=$1
unshare -rm true 2>/dev/null || { echo "missing_tools: needs unshare -rm (user and mount namespaces)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/not-executable"

# HIDDEN|what the message must name
cases=(
  "dpkg-shlibdeps|dpkg-shlibdeps (Debian package dpkg-dev)"
  "file|file (Debian package file)"
  "dpkg-shlibdeps file|dpkg-shlibdeps (Debian package dpkg-dev), file (Debian package file)"
)
failed=0
for entry in "${cases[@]}"; do
  hidden=${entry%%|*} named=${entry#*|}
  out=$work/out-${hidden// /-}
  mkdir -p "$out"
  rc=0
  # shellcheck disable=SC2016  # the inner bash expands them, from its arguments
  unshare -rm bash -c '
    for p in $1; do mount --bind "$2" "$(command -v "$p")"; done
    cd "$3" && cpack -G DEB -B "$4"' _ "$hidden" "$work/not-executable" "$build" "$out" \
    >"$out.log" 2>&1 || rc=$?
  # CMake wraps the message; join it back before looking.
  text=$(tr -s ' \n' '  ' <"$out.log")
  if [ "$rc" -eq 0 ]; then
    echo "FAIL: with $hidden hidden cpack succeeded"; failed=1
  elif [[ "$text" != *"missing: $named."* ]]; then
    echo "FAIL: with $hidden hidden the message does not name '$named':"; cat "$out.log"; failed=1
  elif compgen -G "$out/*.deb" >/dev/null; then
    echo "FAIL: with $hidden hidden a package was still made"; failed=1
  else
    echo "ok: $hidden hidden: cpack exits $rc, names $named"
  fi
done
exit "$failed"
