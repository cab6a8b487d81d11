#!/bin/bash
# The metrics as a real consumer reads them: Debian's node_exporter, with its
# textfile collector pointed at a --save folder that two switches' runs
# filled, scraped over loopback. It runs as the user Debian's own unit gives
# it, not as the writer, so the files must be readable by others as the
# service writes them (its UMask=). The first switch ran twice, with one
# VLAN added, one removed and one renamed in between; the second ran once
# well and then failed, so the scrape shows a failed last run beside the
# last success it keeps.
#
#   node_exporter.sh FLEET_BUILD_DIR SOURCE_DIR
#
# Root only: node_exporter needs a user of its own, and the namespace of
# `unshare -rn` maps uid 0 alone. In a private network namespace (unshare -n)
# nothing leaves the machine and port 9100 is this test's.
set -u
build=$1 src=$2
PATH=$PATH:/usr/sbin:/sbin
exporter=/usr/bin/prometheus-node-exporter
exporter_unit=/lib/systemd/system/prometheus-node-exporter.service
switches=(127.0.0.11 127.0.0.12)
port=9100

if [ -z "${VINV_METRICS_IN_NETNS:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root, to run node_exporter as a user of its own in a network namespace" \
         "(an unshare -r namespace maps uid 0 alone); CI runs it as root" >&2
    exit 77
  fi
  for tool in "$exporter:prometheus-node-exporter" "unshare:util-linux" "setpriv:util-linux" \
              "ip:iproute2" "promtool:prometheus"; do
    command -v "${tool%%:*}" >/dev/null ||
      { echo "FAIL: ${tool%%:*} not found: install Debian package ${tool#*:}" >&2; exit 1; }
  done
  exec unshare -n env VINV_METRICS_IN_NETNS=1 "$0" "$@"
fi

work=$(mktemp -d)
sim=$build/sim/switch-sim sim_pid_file='' exporter_pid=''
# shellcheck disable=SC2317  # called from the EXIT trap
cleanup() {
  [ -z "$sim_pid_file" ] || "$sim" --stop "$sim_pid_file"
  if [ -n "$exporter_pid" ]; then kill "$exporter_pid" 2>/dev/null; wait "$exporter_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }

ip link set lo up || die "no loopback in the namespace"
for a in "${switches[@]}"; do ip addr add "$a/32" dev lo || die "cannot add $a to lo"; done

# The user Debian's unit runs node_exporter as.
exporter_user=$(sed -n 's/^User=//p' "$exporter_unit" 2>/dev/null)
[ -n "$exporter_user" ] || die "no User= in $exporter_unit"
exporter_gid=$(id -g "$exporter_user") || die "no user $exporter_user (Debian package prometheus-node-exporter makes it)"
# The service's umask, under which the tool writes its record in the unit.
umask_value=$(sed -n 's/^UMask=//p' "$src/systemd/vlan-inventory.service")
[ -n "$umask_value" ] || die "no UMask= in $src/systemd/vlan-inventory.service"

# The state folder as systemd makes it (StateDirectoryMode=).
dir=$work/state
mode=$(sed -n 's/^StateDirectoryMode=//p' "$src/systemd/vlan-inventory.service")
mkdir -m "${mode:-0755}" "$dir" || die "cannot make $dir with mode ${mode:-0755}"
chmod 0755 "$work"

# One run of the program for switch $1 against a simulated switch with the
# VLANs $2 ("" for none there: the run fails); leaves its exit status in rc.
run() {
  local a=$1 vlans=$2
  if [ -n "$vlans" ]; then
    sim_pid_file=$work/sim.pid
    "$sim" --address "$a" --port 23 --vlans "$vlans" --sessions 1 --background "$sim_pid_file" \
      >"$work/sim.out" 2>&1 || die "no switch on $a: $(cat "$work/sim.out")"
  fi
  rc=0
  (umask "$umask_value" && exec timeout -s KILL 20 "$build/src/vlan-inventory-$a" --save "$dir") \
    >"$work/run.out" 2>"$work/run.err" || rc=$?
  if [ -n "$sim_pid_file" ]; then
    "$sim" --wait "$sim_pid_file" || fail "the switch on $a did not end after its session"
    sim_pid_file=
  fi
}

start=$(date +%s)
run 127.0.0.11 "1=HEARTH_GROVE,10=SERVERS,20=CLIENTS,30=VOICE"
[ "$rc" -eq 0 ] || die "the first run for 127.0.0.11 exited $rc: $(cat "$work/run.err")"
run 127.0.0.11 "1=HEARTH_GROVE,10=SERVERS,20=DESKS,40=PRINTERS"
[ "$rc" -eq 0 ] || die "the second run for 127.0.0.11 exited $rc: $(cat "$work/run.err")"
run 127.0.0.12 30
[ "$rc" -eq 0 ] || die "the run for 127.0.0.12 exited $rc: $(cat "$work/run.err")"
good_12=$(sed -n 's/^vlan_inventory_last_run_timestamp_seconds{switch="127.0.0.12"} //p' "$dir/127.0.0.12.prom")
for _ in 1 2; do
  run 127.0.0.12 ""
  [ "$rc" -eq 1 ] || die "a run for 127.0.0.12 without its switch exited $rc, want 1"
done
end=$(date +%s)
echo "the folder node_exporter reads:"
find "$dir" -maxdepth 1 -name '*.prom' -printf '  %M %u %s %f\n'

setpriv --reuid="$exporter_user" --regid="$exporter_gid" --clear-groups \
  "$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$dir" >"$work/exporter.log" 2>&1 &
exporter_pid=$!

# GET /metrics with bash's own TCP client (curl may be absent); the body,
# after the header, in scrape.
scrape() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  tr -d '\r' <&3 >"$work/response"
  exec 3<&-
  head -n 1 "$work/response" | grep -q '^HTTP/1\.[01] 200' || return 1
  sed '1,/^$/d' "$work/response" >"$work/scrape"
}
scraped=0
for _ in $(seq 300); do
  kill -0 "$exporter_pid" 2>/dev/null || die "node_exporter ended: $(cat "$work/exporter.log")"
  if scrape 2>/dev/null; then scraped=1; break; fi
  sleep 0.1
done
[ "$scraped" -eq 1 ] || die "no scrape from node_exporter on 127.0.0.1:$port: $(cat "$work/exporter.log")"
echo "the scrape, as user $exporter_user's node_exporter serves it:"
grep -E '^(vlan_inventory_|node_textfile_scrape_error)' "$work/scrape" | sed 's/^/  /'

# A sample's value as node_exporter gives it, and as the file has it.
scraped_value() { sed -n "s/^$1{switch=\"$2\"} //p" "$work/scrape"; }
file_value() { sed -n "s/^$1{switch=\"$2\"} //p" "$dir/$2.prom"; }
# Numbers compared as numbers: node_exporter writes large ones in exponent form.
same() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && b != "" && a + 0 == b + 0) }'; }
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v != "" && v + 0 >= lo && v + 0 <= hi) }'; }

[ "$(sed -n 's/^node_textfile_scrape_error //p' "$work/scrape")" = 0 ] ||
  fail "node_exporter could not read every file: $(grep -i error "$work/exporter.log" | head -n 3)"

metrics=(vlan_inventory_last_run_timestamp_seconds vlan_inventory_last_run_success
         vlan_inventory_last_run_duration_seconds vlan_inventory_last_success_timestamp_seconds
         vlan_inventory_vlans vlan_inventory_vlan_changes vlan_inventory_listing_complete
         vlan_inventory_consecutive_failures)
for m in "${metrics[@]}"; do
  for a in "${switches[@]}"; do
    same "$(scraped_value "$m" "$a")" "$(file_value "$m" "$a")" ||
      fail "$m of $a: scraped '$(scraped_value "$m" "$a")', the file says '$(file_value "$m" "$a")'"
  done
done

# Each file as promtool lints it: no problem found.
for f in "$dir"/*.prom; do
  lint=$(promtool check metrics <"$f" 2>&1) || fail "promtool check metrics $(basename "$f"): $lint"
  [ -z "$lint" ] || fail "promtool check metrics $(basename "$f") found: $lint"
done
# Every vlan_inventory_ sample of the files, and no other, is served with its
# value: each as "NAME{LABELS} VALUE", the labels sorted (node_exporter sorts
# them), the value as a number (it writes large ones in exponent form).
samples() {
  awk '/^vlan_inventory_/ {
    brace = index($0, "{"); close_at = index($0, "} ")
    name = substr($0, 1, brace - 1); rest = substr($0, brace + 1, close_at - brace - 1)
    n = 0
    while (match(rest, /[a-z_]+="([^"\\]|\\.)*"/)) {
      label[++n] = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
    }
    for (i = 2; i <= n; i++) for (j = i; j > 1 && label[j] < label[j - 1]; j--) {
      t = label[j]; label[j] = label[j - 1]; label[j - 1] = t
    }
    line = name "{"
    for (i = 1; i <= n; i++) line = line (i > 1 ? "," : "") label[i]
    printf "%s} %.17g\n", line, substr($0, close_at + 2)
  }' "$@" | sort
}
samples "$dir"/*.prom >"$work/file-samples"
samples "$work/scrape" >"$work/scraped-samples"
diff "$work/file-samples" "$work/scraped-samples" >"$work/samples.diff" ||
  fail "the files' samples (<) are not those node_exporter serves (>): $(cat "$work/samples.diff")"
# Every family, those with more labels than the switch too: one HELP and one
# TYPE for all the switches' samples.
for family in "${metrics[@]/%/:gauge}" vlan_inventory_build_info:gauge \
              vlan_inventory_last_failure_info:gauge vlan_inventory_vlan_changes_total:counter; do
  m=${family%:*}
  if [ "$(grep -c "^# HELP $m " "$work/scrape")" -ne 1 ] ||
     [ "$(grep -c "^# TYPE $m ${family#*:}$" "$work/scrape")" -ne 1 ]; then
    fail "$m: want one HELP and one 'TYPE ${family#*:}' line: $(grep "^# [A-Z]* $m " "$work/scrape")"
  fi
done
# A labelled series' value as node_exporter serves it: NAME and its labels,
# sorted by name.
served() { sed -n "s/^$1{$2} //p" "$work/scrape"; }
version=${VINV_E2E_VERSION:?}
# NAME|LABELS|value. 127.0.0.11's
# second run changed one VLAN of each kind; 127.0.0.12 last failed, its
# switch gone (connection refused); both are the test build's telnet.
labelled=(
  "vlan_inventory_build_info|switch=\"127.0.0.11\",transport=\"telnet\",version=\"$version\"|1"
  "vlan_inventory_build_info|switch=\"127.0.0.12\",transport=\"telnet\",version=\"$version\"|1"
  "vlan_inventory_vlan_changes_total|kind=\"added\",switch=\"127.0.0.11\"|1"
  "vlan_inventory_vlan_changes_total|kind=\"removed\",switch=\"127.0.0.11\"|1"
  "vlan_inventory_vlan_changes_total|kind=\"renamed\",switch=\"127.0.0.11\"|1"
  "vlan_inventory_vlan_changes_total|kind=\"added\",switch=\"127.0.0.12\"|0"
  "vlan_inventory_vlan_changes_total|kind=\"removed\",switch=\"127.0.0.12\"|0"
  "vlan_inventory_vlan_changes_total|kind=\"renamed\",switch=\"127.0.0.12\"|0"
  "vlan_inventory_last_failure_info|kind=\"connect failed\",switch=\"127.0.0.12\"|1")
for row in "${labelled[@]}"; do
  IFS='|' read -r m labels want <<<"$row"
  got=$(served "$m" "$labels")
  [ "$got" = "$want" ] || fail "$m{$labels} is '$got', want '$want'"
done
[ "$(grep -c '^vlan_inventory_last_failure_info{' "$work/scrape")" -eq 1 ] ||
  fail "want the one failure's kind, of 127.0.0.12: $(grep '^vlan_inventory_last_failure_info' "$work/scrape")"

# NAME|SWITCH|what the value must be: "=N", or "LO..HI".
expected=(
  "vlan_inventory_last_run_success|127.0.0.11|=1"
  "vlan_inventory_consecutive_failures|127.0.0.11|=0"
  "vlan_inventory_vlans|127.0.0.11|=4"
  "vlan_inventory_vlan_changes|127.0.0.11|=3"
  "vlan_inventory_listing_complete|127.0.0.11|=1"
  "vlan_inventory_last_run_timestamp_seconds|127.0.0.11|$start..$((end + 1))"
  "vlan_inventory_last_run_duration_seconds|127.0.0.11|0..600"
  "vlan_inventory_last_run_success|127.0.0.12|=0"
  "vlan_inventory_consecutive_failures|127.0.0.12|=2"
  "vlan_inventory_vlans|127.0.0.12|=30"
  "vlan_inventory_vlan_changes|127.0.0.12|=0"
  "vlan_inventory_listing_complete|127.0.0.12|=1"
  "vlan_inventory_last_run_timestamp_seconds|127.0.0.12|$start..$((end + 1))"
  "vlan_inventory_last_success_timestamp_seconds|127.0.0.12|=${good_12:-none}")
for row in "${expected[@]}"; do
  IFS='|' read -r m a want <<<"$row"
  got=$(scraped_value "$m" "$a")
  case $want in
    =*) same "$got" "${want#=}" || fail "$m of $a is '$got', want ${want#=}" ;;
    *) between "$got" "${want%..*}" "${want#*..}" || fail "$m of $a is '$got', want $want" ;;
  esac
done
# 127.0.0.11's last run was its last success; 127.0.0.12's failed runs came
# after its last success.
same "$(scraped_value vlan_inventory_last_success_timestamp_seconds 127.0.0.11)" \
     "$(scraped_value vlan_inventory_last_run_timestamp_seconds 127.0.0.11)" ||
  fail "127.0.0.11: the last success is not its last run"
awk -v s="$(scraped_value vlan_inventory_last_success_timestamp_seconds 127.0.0.12)" \
    -v r="$(scraped_value vlan_inventory_last_run_timestamp_seconds 127.0.0.12)" \
    'BEGIN { exit !(s != "" && r + 0 >= s + 0) }' ||
  fail "127.0.0.12: the last run is not after the last success"

[ "$failures" -eq 0 ] || exit 1
echo "ok: node_exporter ($exporter_user) serves the metrics of ${switches[*]} with their values"
