#!/bin/bash
# The SSH row of the benchmark: the 4,094-VLAN dialog by an SSH build of the
# tool against the same dialog driven through OpenSSH's own client (ssh -tt,
# the benchmark's floor client on its standard input and output), both
# logging in to OpenSSH's sshd whose ForceCommand is the simulated switch,
# interleaved in one run; prints the medians and the ratios, for the client
# as it comes and for it held to the tool's key exchange. Root only
# (sshd's privilege separation), in a network and mount namespace of its own
# (tests/ssh/sshd.sh). bench/run.sh runs it after its own table.
#
#   bench/ssh.sh [--runs N] [--samples]
# VINV_BENCH_BUILD_DIR as for bench/run.sh (default build-bench); the SSH
# build goes to build-bench-ssh.
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VINV_BENCH_BUILD_DIR:-$src_dir/build-bench}
ssh_build=$src_dir/build-bench-ssh
if [ -z "${VINV_SSH_IN_NS:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/ssh.sh: the SSH row needs root (OpenSSH's sshd and its privilege separation); skipped"
    exit 0
  fi
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { cmake -S "$src_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVLAN_INVENTORY_BENCH=ON &&
         cmake --build "$build_dir" --target vlan-inventory-bench -j"$(nproc)" &&
         cmake -S "$src_dir" -B "$ssh_build" -DCMAKE_BUILD_TYPE=Release -DSWITCH_ADDRESS=127.0.0.1 \
           -DSWITCH_TRANSPORT=ssh -DSWITCH_SSH_USER=inventory \
           -DSWITCH_SSH_KNOWN_HOSTS=/run/vinv-ssh/known_hosts -DSWITCH_SSH_CREDENTIALS=/run/vinv-ssh \
           -DVLAN_INVENTORY_TESTS=OFF -DVLAN_INVENTORY_BENCH=OFF &&
         cmake --build "$ssh_build" --target vlan-inventory -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench/ssh.sh: build failed" >&2
    exit 1
  fi
fi

# shellcheck disable=SC2034  # sim: read by sshd.sh
sim=$build_dir/sim/switch-sim
# shellcheck source=../tests/ssh/sshd.sh
source "$src_dir/tests/ssh/sshd.sh"
ssh_enter_namespaces "$@"
trap 'ssh_stop_server; rm -rf "$work"' EXIT
ssh_setup_server
ssh_start_server
ssh_sim_args --vlans 4094 --page-lines 20
known=$ssh_etc/known_hosts
ssh_known_line 127.0.0.1 >"$known"
install -m 0600 "$work/client_key" "$ssh_etc/switch-ssh-key"
# OpenSSH's client as a script would run it: this key, this known_hosts, the
# host key checked, no configuration of the machine's.
client=(ssh -tt -q -F /dev/null -i "$work/client_key" -o IdentitiesOnly=yes -o BatchMode=yes
        -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$known" -o GlobalKnownHostsFile=/dev/null
        "$ssh_user@127.0.0.1")
# Twice: as the client comes, whose first key exchange offer is the
# post-quantum hybrid sntrup761x25519 (libssh 0.10 has none, so the tool
# agrees on curve25519-sha256), then held to the tool's key exchange.
"$build_dir/bench/vlan-inventory-bench" --ssh-dialog "ssh -tt + floor" \
  --tool "$ssh_build/src/vlan-inventory" "$@" -- "${client[@]}"
echo
"$build_dir/bench/vlan-inventory-bench" --ssh-dialog "ssh -tt + floor, curve25519" \
  --tool "$ssh_build/src/vlan-inventory" "$@" -- "${client[@]:0:2}" -o KexAlgorithms=curve25519-sha256 \
  "${client[@]:2}"
