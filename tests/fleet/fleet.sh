#!/bin/bash
# A fleet build against a fleet: three simulated switches, one on each of the
# build's SWITCH_ADDRESSES, inside a private network namespace. Each switch's
# program is a link to the one vlan-inventory; started under the link's name
# it must reach its own switch and no other (nft counts echo requests and
# connection attempts per address; the simulators log their sessions), its
# report must be the single switch's report with its own address, and its
# help, version and failure lines must name it. Any other name that claims a
# switch is refused with exit 2 before a packet leaves.
#
#   fleet.sh FLEET_BUILD_DIR EXPECTED_DIR
set -u

case_name=three-switches build=$1 expected_dir=$2
sim=$build/sim/switch-sim
addresses=(127.0.0.11 127.0.0.12 127.0.0.13)

# shellcheck source=../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"
enter_netns "$@"
need_tool nft "Debian package nftables"

sim_pid_files=()
# shellcheck disable=SC2317  # called from the EXIT trap
stop_sims() {
  local f
  for f in "${sim_pid_files[@]}"; do "$sim" --stop "$f"; done
  sim_pid_files=()
}
trap 'stop_sims; cleanup' EXIT

# Echo requests and connection attempts (SYN) to each address.
if ! { nft add table ip fleet && nft add chain ip fleet in '{ type filter hook input priority 0; }'; }; then
  fail "nft table not set"; finish
fi
for a in "${addresses[@]}" 127.0.0.1; do
  n=${a//./_}
  if ! { nft add counter ip fleet "echo_$n" && nft add counter ip fleet "syn_$n" &&
         nft add rule ip fleet in ip daddr "$a" icmp type echo-request counter name "echo_$n" &&
         nft add rule ip fleet in ip daddr "$a" tcp dport 23 tcp flags syn counter name "syn_$n"; }; then
    fail "nft counters for $a not set"; finish
  fi
done
# And every echo request and connection attempt at all.
if ! { nft add counter ip fleet any_echo && nft add counter ip fleet any_syn &&
       nft add rule ip fleet in icmp type echo-request counter name any_echo &&
       nft add rule ip fleet in tcp flags syn counter name any_syn; }; then
  fail "nft counters for all addresses not set"; finish
fi
count() { nft -j list counter ip fleet "$1_${2//./_}" | grep -o '"packets": [0-9]*' | grep -o '[0-9]*$'; }
# "echo syn" for every address, in order.
all_counts() {
  local a
  for a in "${addresses[@]}" 127.0.0.1; do printf '%s %s %s\n' "$a" "$(count echo "$a")" "$(count syn "$a")"; done
}

for a in "${addresses[@]}"; do
  ip addr add "$a/32" dev lo || { fail "cannot add $a to lo"; finish; }
  "$sim" --address "$a" --port 23 --vlans typical --sessions 1 --log "$work/sim-$a.log" \
    --background "$work/sim-$a.pid" >"$work/sim-$a.out" 2>"$work/sim-$a.err" ||
    { fail "no switch on $a: $(cat "$work/sim-$a.err")"; finish; }
  sim_pid_files+=("$work/sim-$a.pid")
done

program=$build/src/vlan-inventory
[ -x "$program" ] || fail "the fleet build has no vlan-inventory"
wire() { printf '%s %s' "$(nft -j list counter ip fleet any_echo | grep -o '"packets": [0-9]*')" \
                        "$(nft -j list counter ip fleet any_syn | grep -o '"packets": [0-9]*')"; }

# Names that are no switch of the build, each as a link would start it, or
# (with a slash or a line break, which no link name can hold) as exec -a
# gives it; NAME|the name the refusal shows|arguments.
known="3 switch addresses: 127.0.0.11, 127.0.0.12, 127.0.0.13"
refused=(
  "vlan-inventory-127.0.0.110|vlan-inventory-127.0.0.110|"
  "vlan-inventory-127.0.0.14|vlan-inventory-127.0.0.14|"
  "vlan-inventory-127.0.0.1|vlan-inventory-127.0.0.1|"
  "vlan-inventory-127.0.0.011|vlan-inventory-127.0.0.011|"
  "vlan-inventory-127.0.0.11x|vlan-inventory-127.0.0.11x|"
  "vlan-inventory-127.0.0.11.|vlan-inventory-127.0.0.11.|"
  "vlan-inventory-127.0.0.11 |vlan-inventory-127.0.0.11 |"
  "vlan-inventory-127.0.0|vlan-inventory-127.0.0|"
  "vlan-inventory-127.11|vlan-inventory-127.11|"
  "vlan-inventory-localhost|vlan-inventory-localhost|"
  "vlan-inventory-|vlan-inventory-|"
  "vlan-inventory-switch-sim|vlan-inventory-switch-sim|--help"
  "vlan-inventory-127.0.0.50|vlan-inventory-127.0.0.50|--version"
  "/x/vlan-inventory-127.0.0.11/../vlan-inventory-127.0.0.111|vlan-inventory-127.0.0.111|"
  $'vlan-inventory-127.0.0.11\n|vlan-inventory-127.0.0.11\\x0a|'
)
mkdir "$work/names"
before=$(wire)
for row in "${refused[@]}"; do
  IFS='|' read -r -d '' name shown args <<<"$row" || true
  args=${args%$'\n'}
  read -ra tool_args <<<"$args"
  # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
  case $name in
    */*|*$'\n'*) timeout 20 bash -c 'exec -a "$0" "$@"' "$name" "$program" "${tool_args[@]}" \
                    >"$work/out" 2>"$work/err"; status=$? ;;
    *) ln -s "$program" "$work/names/$name"
       timeout 20 "$work/names/$name" "${tool_args[@]}" >"$work/out" 2>"$work/err"; status=$? ;;
  esac
  want="$shown: no switch of this build has that name; it is built for vlan-inventory-ADDRESS with ADDRESS one of its $known"
  [ "$status" -eq 2 ] || fail "'$name' $args: exit $status, want 2"
  [ ! -s "$work/out" ] || fail "'$name' $args: stdout: $(cat "$work/out")"
  if [ "$(cat "$work/err")" != "$want" ] || [ "$(wc -l <"$work/err")" -ne 1 ]; then
    fail "'$name' $args: stderr: $(cat "$work/err")"
  fi
done
[ "$(wire)" = "$before" ] || fail "a refused name sent packets: echo and SYN counters went from $before to $(wire)"
echo "refused ${#refused[@]} names that are no switch of the build: exit 2, one line, no packet ($(wire))"

for a in "${addresses[@]}"; do
  tool=$build/src/vlan-inventory-$a
  if [ ! -L "$tool" ] || [ "$(readlink "$tool")" != vlan-inventory ]; then
    fail "vlan-inventory-$a is not a link to vlan-inventory: $(ls -l "$tool" 2>&1)"; continue
  fi
  for option in --version --help; do
    tool_args=("$option")
    run_tool file
    expect_status 0
    want="vlan-inventory-$a ${VINV_E2E_VERSION:?}, built for the switch at $a"
    [ "$(head -n 1 "$work/out")" = "$want" ] || fail "vlan-inventory-$a $option: '$(head -n 1 "$work/out")'"
    grep -q "^Usage: vlan-inventory-$a \\[--save DIR\\]$" "$work/out" || fail "vlan-inventory-$a $option: no usage naming it"
  done

  before=$(all_counts)
  tool_args=()
  run_tool file
  expect_status 0
  expect_no_stderr
  sed "1s/^Connecting to 127\.0\.0\.1\.\.\./Connecting to $a.../" "$expected_dir/typical.txt" >"$work/want-$a"
  expect_report "$work/want-$a"
  after=$(all_counts)
  # One echo and one connection, both to this program's switch only.
  while read -r addr echoes syns; do
    read -r _ echoes0 syns0 < <(grep "^$addr " <<<"$before")
    de=$((echoes - echoes0)) ds=$((syns - syns0))
    want_packets=0
    [ "$addr" != "$a" ] || want_packets=1
    if [ "$de" -ne "$want_packets" ] || [ "$ds" -ne "$want_packets" ]; then
      fail "vlan-inventory-$a sent $addr $de echo requests and $ds SYNs, want $want_packets of each"
    fi
  done <<<"$after"
  echo "vlan-inventory-$a: exit $status, report = typical.txt for $a ($(wc -l <"$work/out") lines)," \
       "packets to $a: 1 echo, 1 SYN; to the others: none"
done

# Each switch served the one session of its own program (--sessions 1: a
# simulator ends after it), and the single program's address saw nothing.
# Only the simulators that ended leave the list: the exit trap stops the rest.
running=()
for a in "${addresses[@]}"; do
  if ! "$sim" --wait "$work/sim-$a.pid"; then
    fail "the switch on $a did not end after one session"
    running+=("$work/sim-$a.pid")
  fi
  if [ "$(grep -c '^session ' "$work/sim-$a.log" 2>/dev/null)" != 1 ] ||
     ! grep -q 'show vlan' "$work/sim-$a.log"; then
    fail "the switch on $a logged: $(cat "$work/sim-$a.log" 2>/dev/null)"
  fi
done
sim_pid_files=("${running[@]}")

# With the switches gone, a run fails, and its line names the program so.
tool=$build/src/vlan-inventory-${addresses[1]}
tool_args=()
run_tool file
expect_status 1
expect_stderr "^vlan-inventory-127\.0\.0\.12: connect failed: 127\.0\.0\.12:23: Connection refused\$"
echo "counters (address, echo requests, SYNs to port 23):"
all_counts | sed 's/^/  /'
finish
