#!/bin/bash
# vlan-inventory-status --plan and --netbox-csv over records that real runs
# made: a fleet build's programs saving against simulated switches on three
# addresses in a private network namespace (and the build's own switch,
# whose only run fails), then plans that match, miss, add and misname, in
# the forms exports and spreadsheets write, plans that cannot be used, and
# the import file, exact and given back as a plan. --json is read with jq.
#
#   plan.sh FLEET_BUILD_DIR
set -u

case_name=plan-and-netbox-csv build=$1
sim=$build/sim/switch-sim
status_tool=$build/src/status/vlan-inventory-status

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
enter_netns "$@"
need_tool jq "Debian package jq"

rec=$work/rec
mkdir "$rec"
tool_args=(--save "$rec")

# One saving run of switch $1's program against a simulator on its address
# listing VLANs $2.
save_run() {
  tool=$build/src/vlan-inventory-$1
  start_sim --address "$1" --vlans "$2" --sessions 1
  run_tool
  expect_status 0
  stop_sim
}
for a in 127.0.0.11 127.0.0.12 127.0.0.13; do
  ip addr add "$a/32" dev lo || { fail "cannot add $a to lo"; finish; }
done
save_run 127.0.0.11 '1=HEARTH_GROVE,10=SERVERS,20=LAB\, EAST,40=QUIET_YARD'
save_run 127.0.0.12 '1=HEARTH_GROVE,10=SERVER_ROOM,20=LAB\, EAST,90=BELL\x07,130=New Lab'
save_run 127.0.0.13 '1=HEARTH_GROVE,10=SERVERS,20=LAB\, EAST,40=QUIET_YARD,90=BELL\x07,130=New Lab,1002=fddi-default'
# The build's own switch: no simulator, so its one run fails and leaves no
# good record, which neither output counts.
tool=$build/src/vlan-inventory
run_tool
expect_status 1

# Runs the status program; leaves st_out (exact, CR kept), st_err and st_rc.
status() {
  st_rc=0
  timeout -s KILL 20 "$status_tool" "$@" >"$work/st.out" 2>"$work/st.err" || st_rc=$?
  st_out=$(cat -v "$work/st.out")
  st_err=$(cat "$work/st.err")
}
# expect STATUS TEXT: the last status's exit and standard output (as cat -v
# shows it: ^M for CR, ^G for BEL), nothing on standard error.
expect() {
  [ "$st_rc" -eq "$1" ] || fail "exit $st_rc, want $1: $st_err"
  [ "$st_out" = "$2" ] || fail "output differs:$(diff <(echo "$2") <(echo "$st_out"))"
  [ -z "$st_err" ] || fail "standard error: $st_err"
}
# expect_jq FILTER [JQ ARGUMENTS]...
expect_jq() {
  local filter=$1
  shift
  jq -e "$@" "$filter" "$work/st.out" >/dev/null ||
    fail "--json: '$filter' does not hold: $(head -c 1500 "$work/st.out")"
}

# The import file: one row per number under its most-used name, exact.
status --netbox-csv "$rec"
expect 0 'vid,name,status,description^M
1,HEARTH_GROVE,active,on 3 of 3 switches^M
10,SERVERS,active,"on 2 of 3 switches; also ""SERVER_ROOM"" on 1"^M
20,"LAB, EAST",active,on 3 of 3 switches^M
40,QUIET_YARD,active,on 2 of 3 switches^M
90,BELL^G,active,on 2 of 3 switches^M
130,New Lab,active,on 2 of 3 switches^M
1002,fddi-default,active,on 1 of 3 switches^M'
cp "$work/st.out" "$work/netbox.csv"
status --netbox-csv --group 'Campus "North"' "$rec"
expect 0 'group,vid,name,status,description^M
"Campus ""North""",1,HEARTH_GROVE,active,on 3 of 3 switches^M
"Campus ""North""",10,SERVERS,active,"on 2 of 3 switches; also ""SERVER_ROOM"" on 1"^M
"Campus ""North""",20,"LAB, EAST",active,on 3 of 3 switches^M
"Campus ""North""",40,QUIET_YARD,active,on 2 of 3 switches^M
"Campus ""North""",90,BELL^G,active,on 2 of 3 switches^M
"Campus ""North""",130,New Lab,active,on 2 of 3 switches^M
"Campus ""North""",1002,fddi-default,active,on 1 of 3 switches^M'

# Given back as a plan: 127.0.0.13 carries every VLAN under its most-used
# name, so it has nothing to show; the others miss what they lack.
status --plan "$work/netbox.csv" "$rec"
expect 1 '127.0.0.11   missing     90 BELL\x07
127.0.0.11   missing     130 New Lab
127.0.0.11   missing     1002 fddi-default
127.0.0.12   misnamed    10 SERVER_ROOM (plan: SERVERS)
127.0.0.12   missing     40 QUIET_YARD
127.0.0.12   missing     1002 fddi-default
3 switches: 2 with drift (5 missing, 0 unexpected, 1 misnamed)'

# A plan that matches, as NetBox's table export writes one (a BOM, CR LF,
# VID and Name, other columns), with a switches column for what differs
# and the numbers left out that only one switch has.
printf '\357\273\277ID,VID,Name,Status,Switches\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' \
  '1,1,HEARTH_GROVE,Active,' '2,10,SERVERS,Active,127.0.0.11 127.0.0.13' \
  '3,10,SERVER_ROOM,Active,127.0.0.12' '4,20,"LAB, EAST",Active,' \
  '5,40,QUIET_YARD,Active,127.0.0.11  127.0.0.13' '6,90,"BELL'$'\a''",Active,127.0.0.12 127.0.0.13' \
  '7,130,New Lab,Active,127.0.0.12 127.0.0.13' >"$work/matching.csv"
status --plan "$work/matching.csv" --ignore 1002-1005 "$rec"
expect 0 '3 switches: 0 with drift (0 missing, 0 unexpected, 0 misnamed)'
status --plan "$work/matching.csv" "$rec"
expect 1 '127.0.0.13   unexpected  1002 fddi-default
3 switches: 1 with drift (0 missing, 1 unexpected, 0 misnamed)'

# A plan for every switch that misses, adds and misnames, with quoted names
# holding commas, quotes and a line break; LF line ends and lower case.
printf 'vid,name\n1,HEARTH_GROVE\n10,SERVERS\n20,"LAB, EAST"\n40,"say ""hi"""\n50,"TWO\nLINES"\n' \
  >"$work/drift.csv"
status --plan "$work/drift.csv" --ignore 1,1002-1005 "$rec"
expect 1 '127.0.0.11   misnamed    40 QUIET_YARD (plan: say "hi")
127.0.0.11   missing     50 TWO\x0aLINES
127.0.0.12   misnamed    10 SERVER_ROOM (plan: SERVERS)
127.0.0.12   missing     40 say "hi"
127.0.0.12   missing     50 TWO\x0aLINES
127.0.0.12   unexpected  90 BELL\x07
127.0.0.12   unexpected  130 New Lab
127.0.0.13   misnamed    40 QUIET_YARD (plan: say "hi")
127.0.0.13   missing     50 TWO\x0aLINES
127.0.0.13   unexpected  90 BELL\x07
127.0.0.13   unexpected  130 New Lab
3 switches: 3 with drift (4 missing, 4 unexpected, 3 misnamed)'
status --plan "$work/drift.csv" --ignore 1,1002-1005 --json "$rec"
[ "$st_rc" -eq 1 ] || fail "--json exit $st_rc, want 1: $st_err"
# shellcheck disable=SC2016  # $plan is jq's
expect_jq '.plan == $plan' --arg plan "$work/drift.csv"
expect_jq '.switches | map(.switch) == ["127.0.0.11", "127.0.0.12", "127.0.0.13"]'
expect_jq '.switches[1] | .misnamed == [{id: 10, name: "SERVER_ROOM", plan: "SERVERS"}]
  and .missing == [{id: 40, name: "say \"hi\""}, {id: 50, name: "TWO\nLINES"}]
  and .unexpected == [{id: 90, name: "BELL\u0007"}, {id: 130, name: "New Lab"}]'
expect_jq '.summary == {switches: 3, drifting: 3, missing: 4, unexpected: 4, misnamed: 3, deprecated: 0,
  unread: 0, left_out: 0, unmapped: 0}'
expect_jq '.problems == []'

# A record of another switch, as a copied folder holds it: named, counted,
# the others compared.
cp -r "$rec/127.0.0.11" "$rec/127.0.0.14"
status --plan "$work/matching.csv" --ignore 1002 "$rec"
[ "$st_rc" -eq 1 ] || fail "exit $st_rc with a record of another switch, want 1"
[ "$st_out" = '3 switches: 0 with drift (0 missing, 0 unexpected, 0 misnamed), 1 record not read' ] ||
  fail "with a record of another switch: $st_out"
grep -q '^vlan-inventory-status: 127\.0\.0\.14: inventory\.json: .*127\.0\.0\.11' <<<"$st_err" ||
  fail "the record of another switch is not named: $st_err"
rm -r "$rec/127.0.0.14"

# NetBox's VLAN export of two sites as it writes it (its columns, a BOM, CR
# LF, a Prefixes cell of two lines), each VID once per site, with a reserved
# and a deprecated VLAN; the map NetBox's device export, 127.0.0.13 not in it.
{
  printf '\357\273\277ID,VID,Name,Site,Group,Prefixes,Tenant,Status,Role,Description\r\n'
  printf '%s\r\n' '1,1,HEARTH_GROVE,,,,,Active,,' '2,10,SERVERS,HQ,,"10.1.0.0/24'$'\r\n''10.1.1.0/24",,Active,,' \
  '3,10,SERVER_ROOM,Depot,,,,Active,,' '4,20,"LAB, EAST",HQ,,,,Active,,' \
  '5,20,"LAB, EAST",Depot,,,,Active,,' '6,40,QUIET_YARD,HQ,,,,Reserved,,' \
  '7,90,"BELL'$'\a''",Depot,,,,Deprecated,,' '8,130,New Lab,Depot,,,,Active,,'
} >"$work/sites-plan.csv"
{
  printf 'Name,Status,Site,Rack,Role,Primary IPv4\r\n'
  printf '%s\r\n' 'core-1,Active,HQ,R1,Core,127.0.0.11/8' 'edge-1,Active,Depot,,Edge,127.0.0.12/8' \
    'patch-1,Planned,HQ,R1,Patch,'
} >"$work/devices.csv"
status --plan "$work/sites-plan.csv" --sites "$work/devices.csv" --ignore 1002 "$rec"
expect 1 '127.0.0.12   deprecated  90 BELL\x07 site=Depot
127.0.0.13   unexpected  10 SERVERS
127.0.0.13   unexpected  20 LAB, EAST
127.0.0.13   unexpected  40 QUIET_YARD
127.0.0.13   unexpected  90 BELL\x07
127.0.0.13   unexpected  130 New Lab
3 switches: 2 with drift (0 missing, 5 unexpected, 0 misnamed, 1 deprecated), 1 switch not in the site map (held to the rows of neither site nor group)'
status --plan "$work/sites-plan.csv" --sites "$work/devices.csv" --ignore 1002 --json "$rec"
expect_jq '.switches[1] | .site == "Depot" and .deprecated == [{id: 90, name: "BELL\u0007", site: "Depot"}]'
expect_jq '.switches[2] | has("site") | not'
expect_jq '.summary | .unmapped == 1 and .deprecated == 1 and .left_out == 0'
# Without the map the rows of a VID at two sites are left out, and said.
status --plan "$work/sites-plan.csv" --ignore 1002 "$rec"
[ "$st_rc" -eq 1 ] || fail "without --sites: exit $st_rc, want 1: $st_err"
[ "$(tail -n 1 <<<"$st_out")" = '3 switches: 3 with drift (1 missing, 6 unexpected, 0 misnamed, 2 deprecated), 4 plan rows left out (a VID in more than one site or group; --sites says where each applies)' ] ||
  fail "without --sites: $st_out"

# The import per site and group from a plain map, each VLAN counted at its
# own site; given back with the same map it shows what the switches lack.
printf '127.0.0.11,HQ,Campus\n127.0.0.13,HQ,Campus\n127.0.0.12,Depot,\n' >"$work/sites.csv"
status --netbox-csv --sites "$work/sites.csv" "$rec"
expect 0 'site,group,vid,name,status,description^M
Depot,,1,HEARTH_GROVE,active,on 1 of 1 switch^M
Depot,,10,SERVER_ROOM,active,on 1 of 1 switch^M
Depot,,20,"LAB, EAST",active,on 1 of 1 switch^M
Depot,,90,BELL^G,active,on 1 of 1 switch^M
Depot,,130,New Lab,active,on 1 of 1 switch^M
HQ,Campus,1,HEARTH_GROVE,active,on 2 of 2 switches^M
HQ,Campus,10,SERVERS,active,on 2 of 2 switches^M
HQ,Campus,20,"LAB, EAST",active,on 2 of 2 switches^M
HQ,Campus,40,QUIET_YARD,active,on 2 of 2 switches^M
HQ,Campus,90,BELL^G,active,on 1 of 2 switches^M
HQ,Campus,130,New Lab,active,on 1 of 2 switches^M
HQ,Campus,1002,fddi-default,active,on 1 of 2 switches^M'
cp "$work/st.out" "$work/netbox-sites.csv"
status --plan "$work/netbox-sites.csv" --sites "$work/sites.csv" "$rec"
expect 1 '127.0.0.11   missing     90 BELL\x07 site=HQ group=Campus
127.0.0.11   missing     130 New Lab site=HQ group=Campus
127.0.0.11   missing     1002 fddi-default site=HQ group=Campus
3 switches: 1 with drift (3 missing, 0 unexpected, 0 misnamed)'

# Plans that cannot be used: exit 2, the file and the line, no output.
# CONTENT (printf's format)|what standard error says after "FILE: "
unusable=(
  'id,name\n1,A\n|line 1: no '"'"'vid'"'"' column'
  'VID,Title\n1,A\n|line 1: no '"'"'name'"'"' column'
  'vid,name\n1,A\n4095,B\n|line 3: VID '"'"'4095'"'"' is not a VLAN number 1 to 4094'
  'vid,name\n"1","A\nB"\n1,C\n|line 4: VID 1 twice for every switch, first at line 2'
  'vid,name,switches\n7,A,127.0.0.11\n7,B,127.0.0.12 127.0.0.11\n|line 3: VID 7 twice for 127.0.0.11, first at line 2'
  'vid,name\n1,A\n2,"open\n3,C\n|line 3: a quoted field is not closed'
  'vid,name\n1,say "hi"\n|line 2: a quote inside a field that is not quoted'
  'VID;Name\n10;"SERVERS"\n|line 1 has no comma; the file looks separated by '"';'"' — save it as CSV with commas'
)
for row in "${unusable[@]}"; do
  # shellcheck disable=SC2059  # the content is printf's format on purpose
  printf "${row%%|*}" >"$work/bad.csv"
  status --plan "$work/bad.csv" "$rec"
  [ "$st_rc" -eq 2 ] || fail "exit $st_rc for '${row%%|*}', want 2"
  [ -z "$st_out" ] || fail "output for '${row%%|*}': $st_out"
  [ "$st_err" = "vlan-inventory-status: unusable plan: $work/bad.csv: ${row#*|}" ] ||
    fail "for '${row%%|*}': '$st_err', want '${row#*|}'"
done
finish
