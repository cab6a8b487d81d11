#!/bin/bash
# The page vlan-inventory-status --html writes, in a real browser: headless
# Chromium opens pages made from the records of real runs (the tool and a
# fleet build's programs saving against simulated switches, and a build for
# 0.0.0.0 whose run fails) inside a private network namespace, where nothing
# could be fetched even if the page tried, with its script on and off. What
# Chromium made of it (its DOM, its screenshot, its console, over its
# DevTools pipe) is read back with page_read.py and jq.
#
#   page.sh VLAN_INVENTORY SWITCH_SIM OTHER_SWITCH_TOOL STATUS FLEET_BUILD_DIR
# shellcheck disable=SC2016  # $-words in single quotes are jq's
set -u

case_name=page-in-chromium tool=$1 sim=$2 other_tool=$3 status_tool=$4 fleet_build=$5
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
enter_netns "$@"
need_tool jq "Debian package jq"
need_tool python3 "Debian package python3"
need_tool chromium "Debian package chromium"
read_page() { python3 "$here/page_read.py" "$@"; }

rec=$work/rec
mkdir "$rec"

# browse NAME [--no-script] URL: Chromium headless with a fresh profile and
# none of its own traffic, driven over its DevTools pipe (browse.py): leaves
# the DOM after the load event in NAME.dom, a screenshot in NAME.png and
# what the console said in NAME.out. Its sandbox needs a user other than
# root.
browse() {
  local name=$1 profile sandbox=() rc=0
  shift
  profile=$(mktemp -d "$work/profile.XXXXXX")
  [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
  timeout -s KILL 60 python3 "$here/browse.py" --dom "$work/$name.dom" --screenshot "$work/$name.png" \
    --size 1280x1000 "$@" -- chromium --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "${sandbox[@]}" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  [ "$rc" -eq 0 ] || fail "chromium ($name) failed, exit $rc: $(tail -n 5 "$work/$name.err")"
  rm -rf "$profile"
  read_page dom "$work/$name.dom" >"$work/$name.json" || fail "page_read.py cannot read the DOM of $name"
}
# No console message at all: a script error, a policy refusal (the page's own
# Content-Security-Policy refuses any fetch and any script but its own) or a
# markup error would each show here.
expect_quiet_console() {
  jq -e '.console == []' "$work/$1.out" >/dev/null || fail "the console of $1 says: $(cat "$work/$1.out")"
}
# expect_dom NAME FILTER [ARGS...]: jq -e FILTER holds over the DOM of NAME.
expect_dom() {
  local name=$1 filter=$2
  shift 2
  jq -e "$@" "$filter" "$work/$name.json" >/dev/null ||
    fail "$name: '$filter' does not hold: $(head -c 2000 "$work/$name.json")"
}
page_of() {
  local rc=0
  timeout -s KILL 20 "$status_tool" --html "$@" >"$work/page.html" 2>"$work/page.err" || rc=$?
  [ "$rc" -eq 0 ] || fail "--html $* exited $rc: $(cat "$work/page.err")"
}

# save_run TOOL ADDRESS VLANS: one saving run of TOOL against a simulated
# switch on ADDRESS.
save_run() {
  start_sim --address "$2" --sessions 1 --vlans "$3"
  timeout -s KILL 20 "$1" --save "$rec" >"$work/run.out" 2>"$work/run.err" || fail "$1 exited $?: $(cat "$work/run.err")"
  wait_sim
}

# The fleet: names a switch may send that mean something to HTML, a rename
# between two runs, one number under two names, a listing a prompt character
# cut short, and a switch whose only run failed; the journals of the runs
# that saved. A switch cannot hand the
# tool a '>' inside a name (its listing ends at a prompt character), so the
# script element a name could hold is written into one real record by jq.
hostile_vlans='1=HEARTH_GROVE,10=SERVERS,20=<script src=x onerror=alert(1) </b,30=R&D "lab" \x27x\x27'
hostile_vlans+=',40=ESC\e]0;pwned\x07 bell\x01,50=caf\xc3\xa9\xe9'
save_run "$tool" 127.0.0.1 '1=HEARTH_GROVE,10=Servers,90=DMZ'
save_run "$tool" 127.0.0.1 "$hostile_vlans"
save_run "$fleet_build/src/vlan-inventory-127.0.0.11" 127.0.0.11 '1=HEARTH_GROVE,10=SERVERS,20=LAB'
save_run "$fleet_build/src/vlan-inventory-127.0.0.12" 127.0.0.12 '1=HEARTH_GROVE,10=SERVERS,20=CORE#1,30=TAIL'
save_run "$fleet_build/src/vlan-inventory-127.0.0.13" 127.0.0.13 '1=HEARTH_GROVE,10=SERVER_ROOM,20=LAB'
"$other_tool" --save "$rec" >/dev/null 2>&1 && fail "the run for 0.0.0.0 did not fail"
inv=$rec/127.0.0.11/inventory.json
if jq '(.vlans[] | select(.id == 20) | .name) = "<script>alert(1)</script>"' "$inv" >"$work/inv"; then
  cat "$work/inv" >"$inv"
else
  fail "jq could not rename VLAN 20 of $inv"
fi

# The elements the pages are made of; a name that made one would show.
page_kinds='["html", "head", "meta", "title", "style", "body", "h1", "h2", "p", "a", "nav", "section",
  "table", "thead", "tbody", "tr", "th", "td", "span", "ul", "li", "script", "input", "figure",
  "figcaption", "svg", "line", "rect", "text"]'
page_of "$rec"
cp "$work/page.html" "$work/fleet.html"
read_page dom "$work/fleet.html" >"$work/source.json" || fail "page_read.py cannot read the page"
browse js "file://$work/fleet.html"
browse nojs --no-script "file://$work/fleet.html"
expect_quiet_console js
expect_quiet_console nojs

# Each switch's row, its state in words, in the table's order; the summary
# line as the table's own.
table=$(timeout -s KILL 20 "$status_tool" "$rec")
summary=$(tail -n 1 <<<"$table")
rows='[["0.0.0.0", "failed", "failed, stale"], ["127.0.0.1", "ok", "ok"], ["127.0.0.11", "ok", "ok"],
       ["127.0.0.12", "cut-short", "cut short"], ["127.0.0.13", "ok", "ok"]]'
for name in js nojs; do
  expect_dom "$name" '.paragraphs.summary == $summary' --arg summary "$summary"
  expect_dom "$name" '.tables["fleet-table"].rows | map([.cells[0].text, .class, .cells[8].text]) == $rows' \
    --argjson rows "$rows"
  expect_dom "$name" '.tables["fleet-table"].head[0:3] == ["SWITCH", "LAST RUN", "RESULT"]'
  expect_dom "$name" '.tables["fleet-table"].rows[0].cells[9].text |
    startswith("Not Connected (no echo sent: no host address for 0.0.0.0)")'
  # The changes of the week from the journals, newest first: each switch's
  # first record, and what the second run of 127.0.0.1 changed.
  expect_dom "$name" '.tables["changes-table"].rows | map(.cells | map(.text)) as $rows
    | ($rows | map(.[0])) == ($rows | map(.[0]) | sort | reverse)
    and ($rows | map(select(.[1] == "127.0.0.1") | .[2])) == ["+ 20 <script src=x onerror=alert(1) </",
      "+ 30 R&D \"lab\" '"'"'x'"'"'", "+ 40 ESC\\x1b]0;pwned\\x07 bell\\x01", "+ 50 café\\xe9", "- 90 DMZ",
      "~ 10 Servers -> SERVERS", "* first record: 3 VLANs"]
    and ($rows | map(select(.[1] != "127.0.0.1")) | map(.[1] + " " + .[2]) | sort)
      == ["127.0.0.11 * first record: 3 VLANs",
          "127.0.0.12 * first record: 2 VLANs, cut at listing line 12, VLAN 20: a '"'"'#'"'"' in its row ends the switch'"'"'s reply",
          "127.0.0.13 * first record: 3 VLANs"]'
  # The conflicts: VLAN 10 under two names, the most-used first, with its
  # switches.
  expect_dom "$name" '.tables["conflicts-table"].rows | map(select(.cells[0].text == "10"))[0].cells[1].items ==
    ["SERVERS (3: 127.0.0.1 127.0.0.11 127.0.0.12)", "SERVER_ROOM (1: 127.0.0.13)"]'
  # The matrix: a column per switch with a good record, the names exact as
  # text, the cell that differs from the number's most-used name marked.
  expect_dom "$name" '.tables["matrix-table"].head == ["VLAN", "127.0.0.1", "127.0.0.11", "127.0.0.12", "127.0.0.13"]'
  expect_dom "$name" '.tables["matrix-table"].rows | map({key: .cells[0].text, value: (.cells[1:] | map([.text, .class]))})
    | from_entries | .["10"] == [["SERVERS", ""], ["SERVERS", ""], ["SERVERS", ""], ["SERVER_ROOM", "differs"]]
      and .["20"][0][0] == "<script src=x onerror=alert(1) </" and .["20"][1][0] == "<script>alert(1)</script>"
      and .["30"][0][0] == "R&D \"lab\" '"'"'x'"'"'"
      and .["40"][0][0] == "ESC\\x1b]0;pwned\\x07 bell\\x01" and .["50"][0][0] == "café\\xe9"
      and .["90"] == null'
  # No element a name made: only the page's own kinds, one script, the page's.
  expect_dom "$name" '.tags | keys - $kinds == []' --argjson kinds "$page_kinds"
  expect_dom "$name" '.scripts == $source[0].scripts and (.scripts | length) == 1' \
    --slurpfile source "$work/source.json"
  expect_dom "$name" '.tags.b == null and .tags.img == null'
done
# The script adds a filter box above each table; without it the page holds
# the same tables.
expect_dom js '.inputs | length == 4 and all(.[]; .class == "filter" and .type == "search")'
expect_dom nojs '.inputs == []'
jq -e --slurpfile nojs "$work/nojs.json" '.tables == $nojs[0].tables' "$work/js.json" >/dev/null ||
  fail "the tables differ with the script on and off"

# Screenshots that are not blank, with the script and without: text in many
# shades, the failed row's colour and its mark.
for name in js nojs; do
  if read_page png "$work/$name.png" '#fde4e4' '#c00000' >"$work/$name.shot"; then
    jq -e '.width == 1280 and .height == 1000 and .background == "#ffffff" and .colours >= 50
      and .not_background > 0.03 and .pixels["#fde4e4"] > 1000 and .pixels["#c00000"] > 50' \
      "$work/$name.shot" >/dev/null || fail "the screenshot ($name) looks blank or without the failed row: $(cat "$work/$name.shot")"
  else
    fail "no screenshot ($name) read"
  fi
done
# VINV_PAGE_SHOT=FILE.png keeps the screenshot, and the page as FILE.html,
# for a person to look at.
[ -z "${VINV_PAGE_SHOT:-}" ] || cp "$work/js.png" "$VINV_PAGE_SHOT"
[ -z "${VINV_PAGE_SHOT:-}" ] || cp "$work/fleet.html" "${VINV_PAGE_SHOT%.png}.html"

# --output-dir: index.html and a page per switch of the same records. A
# page of a switch gone from the records is removed; a link, another file
# and a page that is no switch's are left.
site=$work/site
mkdir "$site"
echo old >"$site/10.9.9.9.html"
echo other >"$work/elsewhere.html"
ln -s "$work/elsewhere.html" "$site/10.9.9.8.html"
echo notes >"$site/notes.html"
rc=0
timeout -s KILL 20 "$status_tool" --html --output-dir "$site" "$rec" >"$work/site.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "--html --output-dir exited $rc: $(cat "$work/site.out")"
listed=$(find "$site" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "0.0.0.0.html 10.9.9.8.html 127.0.0.1.html 127.0.0.11.html 127.0.0.12.html 127.0.0.13.html index.html notes.html " ] ||
  fail "--output-dir left the folder as: $listed"
[ "$(cat "$work/elsewhere.html")" = other ] || fail "--output-dir wrote through a link"
browse index "file://$site/index.html"
expect_quiet_console index
# Each switch name links to its page, and each link is to a file there.
expect_dom index '[.tables["fleet-table"].rows[] | .cells[0].text] == ["0.0.0.0", "127.0.0.1", "127.0.0.11", "127.0.0.12", "127.0.0.13"]'
expect_dom index '[.links[] | select(.href | endswith(".html"))] | map([.href, .text]) ==
  [["0.0.0.0.html", "0.0.0.0"], ["127.0.0.1.html", "127.0.0.1"], ["127.0.0.11.html", "127.0.0.11"],
   ["127.0.0.12.html", "127.0.0.12"], ["127.0.0.13.html", "127.0.0.13"]]'
# The chart of the fleet: today's numbers in its table (the second run of
# 127.0.0.1 added four, removed one, renamed one; the run for 0.0.0.0
# failed; first records are no change), the same in a bar's title, and its
# legend.
today=$(date -u +%F)
expect_dom index '.tables["fleet-chart-table"].rows | length == 30 and (.[-1].cells | map(.text)) == [$d, "4", "1", "1", "1"]
  and all(.[0:-1][]; (.cells[1:] | map(.text)) == ["0", "0", "0", "0"])' --arg d "$today"
expect_dom index '.svgs["fleet-chart"] | (.titles | index($d + ": 4 VLANs added")) != null
  and (.texts | index("VLANs renamed")) != null and (.texts | index("switches failed")) != null' --arg d "$today"
expect_dom index '.tags | keys - $kinds == []' --argjson kinds "$page_kinds"
# The links resolve: the pages they name are opened as the browser finds them.
for sw in 127.0.0.1 0.0.0.0; do
  href=$(jq -r --arg sw "$sw" '.links[] | select(.text == $sw and (.href | endswith(".html"))) | .href' "$work/index.json")
  [ -f "$site/$href" ] || fail "the index's link to $sw, '$href', names no file"
  browse "sw-$sw" "file://$site/$href"
  expect_quiet_console "sw-$sw"
  expect_dom "sw-$sw" '.tags | keys - $kinds == [] and .tags.b == null and .tags.img == null' --argjson kinds "$page_kinds"
  expect_dom "sw-$sw" '.links[0].href == "index.html"'
done
# 127.0.0.1's own: its listing as the record has it, the names as text,
# each first seen and last changed as the journal says; its changes newest
# first; its VLANs the fleet names otherwise; its own chart.
expect_dom sw-127.0.0.1 '.tables["listing-table"].rows | map(.cells | map(.text)) | map({key: .[0], value: .[1:]})
  | from_entries | (.["20"][0] == "<script src=x onerror=alert(1) </") and (.["30"][0] == "R&D \"lab\" '"'"'x'"'"'")
    and (.["40"][0] == "ESC\\x1b]0;pwned\\x07 bell\\x01") and (.["10"][0] == "SERVERS")
    and (.["10"][2] | startswith("renamed from Servers ")) and (.["20"][2] | startswith("added "))
    and (.["1"][2] | startswith("in the first record ")) and .["90"] == null'
expect_dom sw-127.0.0.1 '.tables["changes-table"].rows | map(.cells[1].text) == ["+ 20 <script src=x onerror=alert(1) </",
  "+ 30 R&D \"lab\" '"'"'x'"'"'", "+ 40 ESC\\x1b]0;pwned\\x07 bell\\x01", "+ 50 café\\xe9", "- 90 DMZ",
  "~ 10 Servers -> SERVERS", "* first record: 3 VLANs"]'
expect_dom sw-127.0.0.1 '.tables["differs-table"].rows | map([.cells[0].text, .cells[1].text, .cells[2].items]) ==
  [["10", "SERVERS", ["SERVER_ROOM (1 switch)"]],
   ["20", "<script src=x onerror=alert(1) </", ["<script>alert(1)</script> (1 switch)", "LAB (1 switch)"]]]'
expect_dom sw-127.0.0.1 '.tables["switch-chart-table"].rows[-1].cells | map(.text) == [$d, "4", "1", "1", "0"]' --arg d "$today"
expect_dom sw-127.0.0.1 '.paragraphs.summary == "ok"'
# 0.0.0.0's: its failure in words, and on its chart.
expect_dom sw-0.0.0.0 '.paragraphs.summary == "failed, stale"'
expect_dom sw-0.0.0.0 '.tables["state-table"].rows | map({key: .cells[0].text, value: .cells[1].text}) | from_entries
  | (.["Last failure"] | startswith("send failed: Not Connected (no echo sent: no host address for 0.0.0.0)"))
    and .["Last good record"] == "none yet"'
expect_dom sw-0.0.0.0 '.tables["switch-chart-table"].rows[-1].cells | map(.text) == [$d, "0", "0", "0", "1"]' --arg d "$today"
# A switch page's screenshot is not blank: text in many shades and the
# chart's bars of what was added (more than its legend's square).
if read_page png "$work/sw-127.0.0.1.png" '#2a9d3f' '#c00000' >"$work/sw.shot"; then
  jq -e '.background == "#ffffff" and .colours >= 50 and .not_background > 0.03
    and .pixels["#2a9d3f"] > 400 and .pixels["#c00000"] > 144' "$work/sw.shot" >/dev/null ||
    fail "the switch page's screenshot looks blank or without its chart: $(cat "$work/sw.shot")"
else
  fail "no screenshot of the switch page read"
fi
[ -z "${VINV_PAGE_SHOT:-}" ] || cp "$work/index.png" "${VINV_PAGE_SHOT%.png}-index.png"
[ -z "${VINV_PAGE_SHOT:-}" ] || cp "$work/sw-127.0.0.1.png" "${VINV_PAGE_SHOT%.png}-switch.png"
# A second write over the first: the same files, the pages whole.
timeout -s KILL 20 "$status_tool" --html --output-dir "$site" "$rec" >"$work/site.out" 2>&1 ||
  fail "a second --output-dir exited $?: $(cat "$work/site.out")"
again=$(find "$site" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$again" = "$listed" ] || fail "a second --output-dir left: $again"

# 150 switches: the one switch's real records under 150 addresses (each
# record names its switch, so jq writes that in), one in 15 with VLAN 10
# renamed. The matrix becomes a row per number with its counts.
wide=$work/wide
mkdir "$wide"
for ((i = 1; i <= 150; i++)); do
  a=127.2.0.$i
  mkdir "$wide/$a"
  name=SERVERS
  [ $((i % 15)) -ne 0 ] || name=Servers
  jq --arg a "$a" --arg name "$name" '.switch = $a | (.vlans[] | select(.id == 10) | .name) = $name' \
    "$rec/127.0.0.1/inventory.json" >"$wide/$a/inventory.json"
  jq --arg a "$a" '.switch = $a' "$rec/127.0.0.1/last-run.json" >"$wide/$a/last-run.json"
done
page_of "$wide"
cp "$work/page.html" "$work/wide.html"
browse wide "file://$work/wide.html"
expect_quiet_console wide
expect_dom wide '.tables["fleet-table"].rows | length == 150 and all(.[]; .cells[8].text == "ok")'
expect_dom wide '.tables["matrix-table"].head == ["VLAN", "SWITCHES", "NAMES (SWITCHES)"]'
expect_dom wide '.tables["matrix-table"].rows | map({key: .cells[0].text, value: [.cells[1].text, .cells[2].text]})
  | from_entries | .["1"] == ["150", "HEARTH_GROVE (150)"] and .["10"] == ["150", "SERVERS (140), Servers (10)"]'
expect_dom wide '.tables["conflicts-table"].rows | map(.cells[0].text) == ["10"]'

# --output replaces the page whole: two writers at once, again and again,
# while a reader reads it; each read is a whole page, and the folder holds
# the page alone after.
pub=$work/pub
mkdir "$pub"
page_of --output "$pub/index.html" "$wide"
writer() {
  local n
  for ((n = 0; n < 60; n++)); do
    "$status_tool" --html --output "$pub/index.html" "$wide" || { echo "writer: exit $?" >"$work/writer.$1"; return; }
  done
}
writer 1 &
w1=$!
writer 2 &
w2=$!
reads=0 partial=0
while kill -0 "$w1" 2>/dev/null || kill -0 "$w2" 2>/dev/null; do
  text=$(cat "$pub/index.html")
  reads=$((reads + 1))
  if [[ "$text" != '<!DOCTYPE html>'* || "$text" != *'</html>' ]]; then
    partial=$((partial + 1))
  fi
done
wait "$w1" "$w2"
if [ -e "$work/writer.1" ] || [ -e "$work/writer.2" ]; then fail "a writer failed: $(cat "$work"/writer.*)"; fi
[ "$partial" -eq 0 ] || fail "$partial of $reads reads during the writes saw a part of a page"
[ "$(ls -A "$pub")" = index.html ] || fail "the page's folder holds more than the page: $(ls -A "$pub")"
echo "--output: $reads reads during 120 writes by two writers, $partial of them partial"

finish
