#!/bin/sh
# The README's package lists against scripts/packages.sh, which the scripts
# and CI install from. Each script of scripts/ that checks its packages
# (`vinv_need_packages NAME $LIST`) has a line "# NAME" or "# NAME: ..." in
# the README's code block, followed by its `apt-get install
# --no-install-recommends ...` command (continued with a trailing '\'); that
# command must name the list's packages, in its order. A package added to
# packages.sh fails this test until the README has it too, and the failure
# says which and gives the command to write.
#
#   readme_packages.sh SOURCE_DIR
set -u
src=$1
readme=$src/README.md
# shellcheck source=../../scripts/packages.sh
. "$src/scripts/packages.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# "NAME LIST-VARIABLE" lines, as the scripts call vinv_need_packages.
pairs=$(sed -n 's/^[[:space:]]*vinv_need_packages \([^ ]*\) "*\$\([A-Z_]*\)"*$/\1 \2/p' \
          "$src"/scripts/*.sh)
[ -n "$pairs" ] || fail "no script in $src/scripts calls vinv_need_packages NAME \$LIST"

# The packages of NAME's command in the README, one a line.
readme_list() {
  awk -v name="$1" '
    !found && ($0 == "    # " name || index($0, "    # " name ":") == 1) { found = 1; next }
    found {
      line = $0
      more = sub(/[[:space:]]*\\$/, "", line)
      text = text " " line
      if (!more) exit
    }
    END {
      n = split(text, w, /[[:space:]]+/)
      for (i = 1; i <= n; i++) {
        if (w[i] == "--no-install-recommends") { take = 1; continue }
        if (take && w[i] != "") print w[i]
      }
    }' "$readme"
}

# The words of $1 that are not among those of $2, on one line.
left_out() { printf '%s\n' "$1" | awk -v other="$2" 'BEGIN { n = split(other, o, "\n"); for (i = 1; i <= n; i++) has[o[i]] = 1 }
  NF && !has[$0] { printf "%s%s", sep, $0; sep = " " }'; }

while read -r name variable; do
  eval "packages=\${$variable-}"
  # The list as vinv_need_packages installs it: each package once, where it
  # first stands.
  # shellcheck disable=SC2086,SC2154  # one word per package; set by the eval
  want=$(printf '%s\n' $packages | awk 'NF && !seen[$0]++')
  if [ -z "$want" ]; then
    fail "$name: its list $variable is empty or missing in scripts/packages.sh"
    continue
  fi
  got=$(readme_list "$name")
  [ "$got" = "$want" ] && continue
  if [ -z "$got" ]; then
    why="the README has no line '    # $name' followed by its apt-get command"
  else
    missing=$(left_out "$want" "$got") extra=$(left_out "$got" "$want")
    why="the README's list${missing:+ lacks $missing}${missing:+${extra:+ and}}${extra:+ has $extra, not in packages.sh}"
    [ -n "$missing$extra" ] || why="the README's list has the packages in another order"
  fi
  fail "$name ($variable): $why; write:
    sudo apt-get install --no-install-recommends $(printf '%s\n' "$want" | paste -sd ' ')"
done <<EOP
$pairs
EOP
[ "$failures" -eq 0 ] || exit 1
echo "ok: the README's package lists are those of scripts/packages.sh for" \
     "$(echo "$pairs" | cut -d' ' -f1 | paste -sd ' ')"
