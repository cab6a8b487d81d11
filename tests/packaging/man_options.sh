#!/bin/bash
# A program's man page against its --help: the same options, in the same
# order, each with the same value's name (the page's OPTIONS tags, the
# help's "  --name VALUE  words" lines); and no help line past 80 columns.
#
#   man_options.sh MAN_PAGE PROGRAM
set -u
page=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $page, $program: $*" >&2; exit 1; }

# A tag as "--name VALUE" lines: options are the words starting with "-", a
# value the word after one (upper case, as both sides write it differently).
tag_options() {
  tr ',"' '  ' | awk '{
    for (i = 1; i <= NF; i++) {
      if ($i !~ /^-/) continue
      line = $i
      if (i < NF && $(i + 1) !~ /^-/) { line = line " " toupper($(i + 1)); i++ }
      print line
    }
  }'
}

timeout -s KILL 10 "$program" --help >"$work/help" 2>"$work/err" ||
  fail "--help exited $?: $(cat "$work/err")"
wide=$(awk 'length > 80 { print length ": " $0 }' "$work/help")
[ -z "$wide" ] || fail "--help lines past 80 columns:
$wide"

# The help's option lines: the tag is what comes before the first two blanks.
sed -n 's/^  \(-[^ ].*\)/\1/p' "$work/help" | sed 's/   *.*//' | tag_options >"$work/help.options"

# The page's: the line after each .TP or .TQ of the OPTIONS section whose
# first word (after its font macro) is an option; the items of a nested
# list (.RS) name values, not options.
awk '
  /^\.SH / { in_options = ($2 == "OPTIONS"); next }
  !in_options { next }
  /^\.T[PQ]/ { tag = 1; next }
  tag { tag = 0; sub(/^\.[BIR]+ /, ""); gsub(/\\-/, "-"); if ($0 ~ /^-/) print }
' "$page" | tag_options >"$work/page.options"

[ -s "$work/help.options" ] || fail "no option lines in --help: $(cat "$work/help")"
diff -u "$work/page.options" "$work/help.options" >"$work/diff" ||
  fail "the page's options (-) differ from --help's (+):
$(tail -n +3 "$work/diff")"
echo "$(basename "$page"): the $(wc -l <"$work/help.options") options of $(basename "$program") --help"
