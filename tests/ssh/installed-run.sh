#!/bin/bash
# Runs a command of the installed SSH package (.ci/package-test.sh) against
# OpenSSH's sshd on ADDRESS:22, whose login runs the installed simulated
# switch, in a network and mount namespace of its own (sshd.sh). The
# machine's files stay as they are: the folders of the build's known_hosts
# and of the login's key get a tmpfs of their own in that namespace.
#
#   - with a UNIT file: the login's key stands where the unit's
#     LoadCredential= line names it, and the command gets what systemd
#     would make of those lines in $CREDENTIALS_DIRECTORY (a file missing
#     there becomes its SetCredential= stand-in, a line break), its files
#     USER's and 0400;
#   - with "-": the key is CREDENTIALS/switch-ssh-key, USER's and 0600.
#
# Exits with the command's status; a command that went through while sshd
# logged no key login for it fails.
#
#   installed-run.sh ADDRESS KNOWN_HOSTS CREDENTIALS UNIT|- USER COMMAND...
set -u
address=$1 known=$2 credentials=$3 unit=$4 user=$5
shift 5
sim=/usr/bin/vlan-inventory-switch-sim

# shellcheck source=sshd.sh
source "$(dirname "$0")/sshd.sh"
ssh_enter_namespaces "$address" "$known" "$credentials" "$unit" "$user" "$@"
trap 'ssh_stop_server; rm -rf "$work"' EXIT

# A tmpfs over DIR, once; under /run it is on the namespace's tmpfs already.
own_folder() {
  case $1 in /run | /run/*) mkdir -p "$1"; return ;; esac
  grep -qF " $1 tmpfs " /proc/self/mounts && return
  [ -d "$1" ] || { echo "FAIL: no folder $1 to mount a tmpfs over" >&2; exit 1; }
  mount -t tmpfs -o mode=0755 tmpfs "$1" || exit 1
}

ssh_setup_server
ssh_start_server 22 "$address"
own_folder "$(dirname "$known")"
ssh_known_line "$address" >"$known"
chmod 0644 "$known"

if [ "$unit" = - ]; then
  own_folder "$credentials"
  install -m 0600 -o "$user" "$work/client_key" "$credentials/switch-ssh-key"
else
  creds=$work/credentials
  mkdir -m 0700 "$creds"
  while IFS=: read -r id path; do
    [ "$id" = switch-ssh-key ] && { own_folder "$(dirname "$path")"; install -m 0600 "$work/client_key" "$path"; }
    if [ -e "$path" ]; then cp "$path" "$creds/$id"; else printf '\n' >"$creds/$id"; fi
  done < <(sed -n 's/^LoadCredential=//p' "$unit")
  [ -n "$(ls -A "$creds")" ] || { echo "FAIL: $unit has no LoadCredential= line" >&2; exit 1; }
  chown -R "$user" "$creds"
  chmod 0400 "$creds"/*
  chmod 0500 "$creds"
  export CREDENTIALS_DIRECTORY=$creds
fi

rc=0
"$@" || rc=$?
sleep 0.2  # sshd writes its log lines as the session ends
if [ "$rc" -ne 0 ]; then
  echo "sshd's log:" >&2
  sed 's/^/  /' "$work/sshd.log" >&2
fi
if [ "$rc" -eq 0 ] && ! grep -q "Accepted publickey for $ssh_user" "$work/sshd.log"; then
  echo "FAIL: the run went through, but sshd logged no key login: $(cat "$work/sshd.log")" >&2
  exit 1
fi
if [ "$rc" -eq 0 ] && ! grep -q exit "$ssh_home/sim.log"; then
  echo "FAIL: the run went through, but the switch never got 'exit': $(cat "$ssh_home/sim.log")" >&2
  exit 1
fi
exit "$rc"
