#!/bin/bash
# The package's long description for fleets of several sizes, as configure
# hands it to CPack: no line past the 80 columns Debian allows (CPack adds
# one blank to each), the first 64 switches named in order and the rest
# counted, one switch not called "switches", the records named.
#
#   description.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The description as CPack reads it from the configured tree.
cat >"$work/dump.cmake" <<'DUMP'
include("${CONFIG}")
file(WRITE "${OUT}" "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}\n")
DUMP

# SIZE|how the text counts the switches|the line before their list. With
# 10.0.0.N the count added after the last line of names once took it to 84
# columns.
cases=(
  "1|The same program answers for 1 further switch, the one of|The build's switch:"
  "64|The same program answers for 64 further switches, those of|The build's switches:"
  "65|The same program answers for 65 further switches, those of|The build's switches:"
  "200|The same program answers for 200 further switches, those of|The build's switches:"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r size count intro <<<"$entry"
  list=$(seq -f '10.0.0.%g' 1 "$size" | paste -sd ';')
  build=$work/fleet-$size
  if ! cmake -S "$src" -B "$build" -DSWITCH_ADDRESS=127.0.0.1 "-DSWITCH_ADDRESSES=$list" \
       -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF >"$build.log" 2>&1; then
    cat "$build.log" >&2; fail "configure of a fleet of $size"; continue
  fi
  text=$work/description-$size
  cmake -DCONFIG="$build/CPackConfig.cmake" -DOUT="$text" -P "$work/dump.cmake" ||
    { fail "no description from $build/CPackConfig.cmake"; continue; }

  long=$(awk 'length($0) > 79 { printf "%d columns: %s\n", length($0), $0 }' "$text")
  [ -z "$long" ] || fail "a fleet of $size: lines past 80 columns in the control file:"$'\n'"$long"
  grep -qxF "$count" "$text" || fail "a fleet of $size: no line '$count'"
  grep -qxF "$intro" "$text" || fail "a fleet of $size: no line '$intro'"
  # What the package does beyond the report: the kept records and the
  # program that reads them.
  for words in "With --save DIR it also keeps a record" "/var/lib/vlan-inventory." \
               "The package also ships vlan-inventory-status, which reads the kept records"; do
    grep -qF -- "$words" "$text" || fail "a fleet of $size: the description lacks '$words'"
  done
  ! grep -q 'stores nothing' "$text" || fail "a fleet of $size: the description says the tool stores nothing"
  # The list: the lines after the introduction, up to the next sentence.
  named=$(sed -n "/^$intro\$/,/^[^ ]/{/^ /p}" "$text" | tr ' ' '\n' | grep -v '^$' | paste -sd ' ')
  want=$(seq -f '10.0.0.%g' 1 $((size < 64 ? size : 64)) | paste -sd ' ')
  [ "$size" -le 64 ] || want="$want and $((size - 64)) more"
  [ "$named" = "$want" ] || fail "a fleet of $size names '$named', want '$want'"
  echo "a fleet of $size: $(wc -l <"$text") lines, the widest $(awk '{ if (length($0) > w) w = length($0) } END { print w }' "$text") columns; named: ${named:0:20}...${named: -20}"
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: the long description of fleets of 1, 64, 65 and 200 switches"
