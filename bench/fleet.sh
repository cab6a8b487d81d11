#!/bin/bash
# What a fleet costs one management host: builds a fleet (Release, in
# build-bench-fleet; one program, a name vlan-inventory-ADDRESS per switch),
# gives each switch its own simulated switch with the 4,094-VLAN listing
# inside a private network namespace, and measures the runs with GNU time:
# one at a time (--runs of each), then all of a batch at once. Memory is the
# peak RSS, and the proportional set size (PSS) from smaps_rollup, which
# shares the pages of the program and its libraries out among the runs that
# map them, so that the sum over a batch is what the batch costs; a sampler
# on a core of its own reads it while the runs live (the highest value seen
# per run). With --cpus the runs and the switches are held to those cores,
# as on a small host. Prints a table; asserts nothing.
#
#   bench/fleet.sh [--runs N] [--batches "16 64 256"] [--cpus 0,1]
# VINV_BENCH_FLEET_DIR overrides the build directory.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VINV_BENCH_FLEET_DIR:-$src_dir/build-bench-fleet}
runs=11
batches="16 64 256"
cpus=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --batches) batches=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--batches \"K ...\"] [--cpus LIST]" >&2; exit 2 ;;
  esac
done
largest=0
for k in $batches; do [ "$k" -le "$largest" ] || largest=$k; done

# 127.0.X.Y, Y from 1 to 250: as many addresses as the largest batch.
addresses=()
for ((i = 0; i < largest; i++)); do addresses+=("127.0.$((i / 250 + 1)).$((i % 250 + 1))"); done

if [ -z "${VINV_BENCH_IN_NETNS:-}" ]; then
  log=$(mktemp)
  list=$(IFS=';'; echo "${addresses[*]}")
  if ! { cmake -S "$src_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVLAN_INVENTORY_TESTS=OFF \
           -DVLAN_INVENTORY_BENCH=OFF "-DSWITCH_ADDRESSES=$list" &&
         cmake --build "$build_dir" -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"
    echo "bench/fleet.sh: build failed" >&2
    exit 1
  fi
  rm -f "$log"
  exec unshare -rn env VINV_BENCH_IN_NETNS=1 PATH="$PATH:/usr/sbin:/sbin" "$0" --runs "$runs" \
    --batches "$batches" ${cpus:+--cpus "$cpus"}
fi
# The sampler gets the last core, when the runs are held to others.
cores=${VINV_BENCH_CORES:-$(nproc)}
if [ -n "$cpus" ] && [ -z "${VINV_BENCH_PINNED:-}" ]; then
  exec env VINV_BENCH_PINNED=1 VINV_BENCH_CORES="$cores" taskset -c "$cpus" "$0" --runs "$runs" \
    --batches "$batches" --cpus "$cpus"
fi
sampler_cpu=$((cores - 1))
program=$(readlink -f "$build_dir/src/vlan-inventory")

ip link set lo up
work=$(mktemp -d)
sim=$build_dir/sim/switch-sim
sim_pid_files=()
cleanup() {
  local f
  for f in "${sim_pid_files[@]}"; do "$sim" --stop "$f" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for a in "${addresses[@]}"; do
  "$sim" --address "$a" --port 23 --vlans 4094 --page-lines 20 --background "$work/sim-$a.pid" \
    >"$work/sim-$a.out" 2>&1 || { cat "$work/sim-$a.out" >&2; exit 1; }
  sim_pid_files+=("$work/sim-$a.pid")
done

# One run of the program for $1, report to a file; leaves "status wall_s
# user_s sys_s maxrss_kib" in $2.res.
# Times in ms from bash's `time` (GNU time prints only 10 ms steps; its own
# share, under 1 ms, is in them), the peak RSS from GNU time.
one_run() {
  local rc=0 TIMEFORMAT='%3R %3U %3S'
  { time /usr/bin/time -f '%M' -o "$2.rss" "$build_dir/src/vlan-inventory-$1" >"$2.out" 2>"$2.err" \
      || rc=$?; } 2>"$2.time"
  tail -n 1 "$2.out" | cmp -s - <(printf 'm\r\n') || [ "$rc" -ne 0 ] || rc=99
  echo "$rc $(tail -n 1 "$2.time") $(tail -n 1 "$2.rss")" >"$2.res"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { sort -n | tail -n 1; }

# Reads Pss and Rss (KiB) from smaps_rollup of every live process of the
# program, round after round, until TERM; then writes "pid pss rss", the
# highest of each seen, to $1.
start_sampler() {
  local pin=()
  [ -z "$cpus" ] || pin=(taskset -c "$sampler_cpu")
  # shellcheck disable=SC2016  # the program is perl's, not the shell's
  "${pin[@]}" perl -e '
    my ($exe, $out) = @ARGV;
    my (%pss, %rss);
    my $stop = 0;
    $SIG{TERM} = sub { $stop = 1 };
    while (!$stop) {
      opendir(my $d, "/proc") or die;
      for my $pid (grep { /^\d+$/ } readdir $d) {
        my $e = readlink("/proc/$pid/exe");
        next unless defined $e && $e eq $exe;
        open(my $f, "<", "/proc/$pid/smaps_rollup") or next;
        while (<$f>) {
          $rss{$pid} = $1 if /^Rss:\s+(\d+)/ && $1 > ($rss{$pid} // 0);
          $pss{$pid} = $1 if /^Pss:\s+(\d+)/ && $1 > ($pss{$pid} // 0);
        }
      }
      closedir $d;
    }
    open(my $o, ">", $out) or die;
    print $o "$_ $pss{$_} $rss{$_}\n" for keys %pss;
  ' "$program" "$1" &
  sampler_pid=$!
}
stop_sampler() { kill -TERM "$sampler_pid"; wait "$sampler_pid" || true; }

echo "vlan-inventory-ADDRESS against switch-sim --vlans 4094 --page-lines 20, report to a file"
echo "(a 250 KB listing over 205 pager pages, an 8,394-line report); $cores cores" \
  "${cpus:+, the runs and the switches held to cores $cpus (taskset)}"
echo
echo "one run at a time, $runs runs (medians; CPU is user + system of the tool alone):"
start_sampler "$work/seq.pss"
for ((r = 1; r <= runs; r++)); do one_run "${addresses[0]}" "$work/seq-$r"; done
stop_sampler
cat "$work"/seq-*.res >"$work/seq"
awk '$1 != 0 { bad++ } END { if (bad) print "  failed runs: " bad }' "$work/seq"
printf '  wall %s ms   cpu %s ms   peak RSS %s KiB   PSS %s KiB (%s of the runs sampled)\n' \
  "$(awk '{ print $2 * 1000 }' "$work/seq" | median)" \
  "$(awk '{ print ($3 + $4) * 1000 }' "$work/seq" | median)" \
  "$(awk '{ print $5 }' "$work/seq" | median)" \
  "$(awk '{ print $2 }' "$work/seq.pss" | median | grep . || echo -)" "$(wc -l <"$work/seq.pss")"
echo
echo "a batch at once, each program against its own switch:"
printf '  %6s %6s %9s %9s %8s %8s %9s %9s %9s %9s %8s\n' runs ok "batch ms" "wall ms" "max ms" "cpu ms" \
  "RSS KiB" "PSS KiB" "max PSS" "runs*PSS" sampled
for k in $batches; do
  rm -f "$work"/b-*
  start_sampler "$work/batch.pss"
  start=$(date +%s%N)
  pids=()
  for ((i = 0; i < k; i++)); do one_run "${addresses[$i]}" "$work/b-$i" & pids+=($!); done
  wait "${pids[@]}"
  end=$(date +%s%N)
  stop_sampler
  cat "$work"/b-*.res >"$work/batch"
  cat "$work"/b-*.err | sed "s/^/$k at once: /" >>"$work/failures"
  printf '  %6s %6s %9s %9s %8s %8s %9s %9s %9s %9s %8s\n' "$k" \
    "$(awk '$1 == 0 { n++ } END { print n + 0 }' "$work/batch")" \
    "$(( (end - start) / 1000000 ))" \
    "$(awk '{ print $2 * 1000 }' "$work/batch" | median)" \
    "$(awk '{ print $2 * 1000 }' "$work/batch" | maximum)" \
    "$(awk '{ print ($3 + $4) * 1000 }' "$work/batch" | median)" \
    "$(awk '{ print $5 }' "$work/batch" | median)" \
    "$(awk '{ print $2 }' "$work/batch.pss" | median)" \
    "$(awk '{ print $2 }' "$work/batch.pss" | maximum)" \
    "$(awk '{ print $2 }' "$work/batch.pss" | median | awk -v k="$k" '{ printf "%.1fM", $1 * k / 1024 }')" \
    "$(wc -l <"$work/batch.pss")"
done
# What the failed runs said, if any did.
cat "$work"/seq-*.err | sed 's/^/one at a time: /' >>"$work/failures"
sort "$work/failures" | uniq -c | sed 's/^/  failed: /'
echo "(per run: wall and CPU (user + system) medians, max ms the longest run, RSS the median"
echo " peak RSS (GNU time); PSS the median and largest of the highest PSS seen per run, runs*PSS"
echo " what the batch takes; sampled: how many runs the sampler saw. batch ms: from the first start to"
echo " the last end; the simulated switches run on the same cores)"
