#!/bin/bash
# .ci/package-test.sh installs over vlan-inventory and purges it: outside CI
# it must refuse while dpkg knows the package, say so, and change nothing;
# in CI (CI=true), or with the package unknown or gone, it goes on. dpkg's
# answer is a stub on PATH (installing the real package here would change the
# machine), and so is every program that could change something; `id -u`
# says 1000, so a run that passes the guard stops at the script's next check,
# that it needs root.
#
#   package_test_guard.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir "$work/bin" "$work/build"
: >"$work/build/CMakeCache.txt"
# dpkg-query answers from STUB_STATE: empty means a package dpkg never heard of.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
echo "dpkg-query $*" >>"$STUB_LOG"
[ -n "$STUB_STATE" ] || { echo "dpkg-query: no packages found matching vlan-inventory" >&2; exit 1; }
printf '%s' "$STUB_STATE"
EOF
# shellcheck disable=SC2016  # the stubs expand $* and $STUB_LOG when they run
for program in apt-get dpkg dpkg-deb cpack setcap ip lintian; do
  printf '#!/bin/sh\necho "%s $*" >>"$STUB_LOG"\nexit 1\n' "$program" >"$work/bin/$program"
done
# shellcheck disable=SC2016  # as above
printf '#!/bin/sh\necho "id $*" >>"$STUB_LOG"\necho 1000\n' >"$work/bin/id"
chmod +x "$work/bin"/*

# CI|dpkg's state|what stderr must say
cases=(
  "unset|installed|vlan-inventory is already installed here (dpkg: installed)"
  "unset|config-files|vlan-inventory is already installed here (dpkg: config-files)"
  "false|installed|vlan-inventory is already installed here (dpkg: installed)"
  "true|installed|needs root"
  "unset|not-installed|needs root"
  "unset||needs root"
)
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r ci state want <<<"$entry"
  n=$((n + 1))
  log=$work/log-$n
  : >"$log"
  ci_env=(-u CI)
  [ "$ci" = unset ] || ci_env=("CI=$ci")
  rc=0
  env "${ci_env[@]}" PATH="$work/bin:$PATH" STUB_LOG="$log" STUB_STATE="$state" \
    timeout 20 bash "$src/.ci/package-test.sh" "$work/build" >"$work/out" 2>"$work/err" || rc=$?
  what="CI=$ci, dpkg state '${state:-unknown}'"
  [ "$rc" -eq 1 ] || fail "$what: exit $rc, want 1 ($(cat "$work/err"))"
  grep -qF "$want" "$work/err" || fail "$what: stderr does not say '$want': $(cat "$work/err")"
  if [[ "$want" == *already\ installed* ]]; then
    # Nothing but the question to dpkg: no apt-get, no cpack, no dpkg.
    if grep -v '^dpkg-query ' "$log" | grep -q .; then
      fail "$what: it ran more than dpkg-query before refusing: $(tr '\n' ';' <"$log")"
    fi
    [ "$(ls -A "$work/build")" = CMakeCache.txt ] || fail "$what: the build folder changed: $(ls -A "$work/build")"
  fi
  [ "$failures" -ne 0 ] || echo "ok: $what: exit $rc, '$want'"
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: package-test.sh refuses an installed vlan-inventory outside CI"
