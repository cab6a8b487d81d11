#!/bin/bash
# What a fleet costs to build and to ship: for each size of SWITCH_ADDRESSES
# (0, 200 and 10,000 addresses unless told otherwise) configures a fresh
# tree (the default build type; no tests, no benchmark), builds it with 4
# jobs, stages the install as the package has it (stripped) and makes the
# package with cpack. The per-switch files, the links vlan-inventory-ADDRESS
# and their man page links and the unit drop-ins, are counted and shown
# apart from the rest. Prints a table; asserts nothing.
#
#   bench/fleet_build.sh [--sizes "0 200 10000"] [--jobs 4]
# VINV_BENCH_FLEET_BUILD_DIR overrides the folder the trees go to.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
base=${VINV_BENCH_FLEET_BUILD_DIR:-$src_dir/build-bench-fleet-build}
sizes="0 200 10000"
jobs=4
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--sizes \"N ...\"] [--jobs J]" >&2; exit 2 ;;
  esac
done
for tool in cmake cpack dpkg-deb /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "fleet_build.sh: $tool not found" >&2; exit 1; }
done
mkdir -p "$base"

# Runs a command under GNU time, its output to LOG; prints "wall cpu" in s
# (cpu: user + system of the command and everything it waited for).
timed() {
  local log=$1
  shift
  if ! /usr/bin/time -f '%e %U %S' -o "$log.time" "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "fleet_build.sh: failed: $*" >&2
    exit 1
  fi
  awk '{ printf "%.1f %.1f\n", $1, $2 + $3 }' "$log.time"
}
kib() { awk '{ s += $1 } END { printf "%.0f", s / 1024 }'; }

rows=()
for n in $sizes; do
  dir=$base/n$n
  rm -rf "$dir" "$dir.stage"
  list=
  for ((i = 0; i < n; i++)); do list+="10.$((i / 62500)).$((i / 250 % 250)).$((i % 250 + 1));"; done
  read -r conf_wall _ < <(timed "$dir.configure.log" cmake -S "$src_dir" -B "$dir" \
    -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF "-DSWITCH_ADDRESSES=${list%;}")
  read -r build_wall build_cpu < <(timed "$dir.build.log" cmake --build "$dir" -j "$jobs")
  DESTDIR=$dir.stage cmake --install "$dir" --prefix /usr --strip >"$dir.install.log" 2>&1
  stage=$dir.stage
  program_kib=$(stat -c %s "$stage/usr/bin/vlan-inventory" | kib)
  # Everything but the per-switch files, by apparent size.
  rest_kib=$(find "$stage" -type f ! -path '*.service.d/*' -printf '%s\n' | kib)
  links=$(find "$stage/usr/bin" -type l | wc -l)
  man_links=$(find "$stage/usr/share/man" -type l | wc -l)
  dropins=$(find "$stage" -type f -path '*.service.d/*' | wc -l)
  dropin_kib=$(find "$stage" -type f -path '*.service.d/*' -printf '%s\n' | kib)
  # What the disk gives it all, directories and links included.
  disk_kib=$(du -sk "$stage" | cut -f1)
  rm -f "$dir"/vlan-inventory_*.deb
  read -r cpack_wall _ < <(cd "$dir" && timed "$dir.cpack.log" cpack -G DEB)
  deb=$(ls "$dir"/vlan-inventory_*.deb)
  deb_kib=$(stat -c %s "$deb" | kib)
  installed_kib=$(dpkg-deb -f "$deb" Installed-Size)
  rows+=("$(printf '%6s %10s %9s %9s %8s %8s %8s %9s %11s %10s %9s %9s' "$n" "$conf_wall" "$build_wall" \
    "$build_cpu" "$program_kib" "$rest_kib" "$links+$man_links" "$dropins/$dropin_kib" "$disk_kib" \
    "$installed_kib" "$deb_kib" "$cpack_wall")")
done

echo "fleet build cost by size of SWITCH_ADDRESSES; $(nproc) cores, cmake --build -j $jobs;"
echo "sizes in KiB; installed files stripped, as packaged"
printf '%6s %10s %9s %9s %8s %8s %8s %9s %11s %10s %9s %9s\n' addrs "config s" "build s" "build cpu" \
  program files links "drop-ins" "on disk" "Inst-Size" "deb" "cpack s"
printf '%s\n' "${rows[@]}"
echo "(files: the installed regular files but the drop-ins; links: vlan-inventory-ADDRESS"
echo " + man page links; drop-ins: count/KiB; on disk: du of the whole install, links and"
echo " directories included; Inst-Size: the package's Installed-Size)"
