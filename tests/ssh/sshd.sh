# shellcheck shell=bash
# shellcheck disable=SC2154  # work, sim: set by the driver that sources this
# Sourced by the SSH drivers (ssh.sh, bench/ssh.sh): OpenSSH's own sshd on
# 127.0.0.1:22 of a private network namespace, whose ForceCommand runs the
# simulated switch on the login's terminal (--stdio). Everything it needs
# lives in the case's folder or in the case's own mount namespace:
#
#   - a user "inventory" (uid 64700) with the password in $ssh_password,
#     added to a copy of /etc mounted over the machine's, so the machine's
#     own user database is never written, and a package or a tool that
#     replaces /etc/passwd on the machine meanwhile (dpkg, systemd-sysusers)
#     cannot take the user away from under sshd, as it would from a file
#     mounted over /etc/passwd alone;
#   - a tmpfs over /run, so sshd's privilege separation folder (/run/sshd),
#     the case's folder and the tool's test paths under /run/vinv-ssh are
#     the case's alone, and gone with it;
#   - its own host key, sshd_config (LogLevel VERBOSE, logged to sshd.log)
#     and authorized_keys.
#
# sshd's privilege separation needs real root, so the drivers skip (77)
# when not root, saying why.

ssh_user=inventory
ssh_uid=64700
# A password made for the tests; the secret-leak check greps for it.
ssh_password='Tq7-vinv-Pw-5kZr9'
# Where an SSH test build reads its host keys and its credentials.
ssh_etc=/run/vinv-ssh

# Re-runs the driver as root in a network and mount namespace of its own.
ssh_enter_namespaces() {
  PATH=$PATH:/usr/sbin:/sbin
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root: sshd's privilege separation, a user to log in as and a private mount namespace" >&2
    exit 77
  fi
  vinv_ssh_need /usr/sbin/sshd "Debian package openssh-server"
  vinv_ssh_need ssh-keygen "Debian package openssh-client"
  vinv_ssh_need openssl "Debian package openssl"
  vinv_ssh_need unshare "Debian package util-linux"
  vinv_ssh_need ip "Debian package iproute2"
  if [ -z "${VINV_SSH_IN_NS:-}" ]; then
    local why
    if ! why=$(unshare --net --mount true 2>&1); then
      echo "SKIP: needs a private network and mount namespace, and 'unshare --net --mount' fails here: ${why:-no reason given}" >&2
      exit 77
    fi
    exec unshare --net --mount --propagation private env VINV_SSH_IN_NS=1 "$0" "$@"
  fi
  ip link set lo up || exit 1
  mount -t tmpfs -o mode=0755 tmpfs /run || exit 1
  mkdir -m 0755 /run/sshd "$ssh_etc" || exit 1
  # On the tmpfs: sshd's StrictModes wants no folder above authorized_keys
  # that others can write, as /tmp is.
  work=$(mktemp -d -p /run)
  chmod 0711 "$work"
  ssh_make_user
}

vinv_ssh_need() {
  command -v "$1" >/dev/null && return 0
  echo "FAIL: $1 not found: install $2" >&2
  exit 1
}

ssh_make_user() {
  local hash
  ssh_home=$work/home
  mkdir -m 0700 "$ssh_home"
  chown "$ssh_uid:$ssh_uid" "$ssh_home"
  hash=$(printf '%s\n' "$ssh_password" | openssl passwd -6 -stdin) || exit 1
  cp -a /etc "$work/etc" || exit 1
  echo "$ssh_user:x:$ssh_uid:$ssh_uid::$ssh_home:/bin/bash" >>"$work/etc/passwd"
  echo "$ssh_user:x:$ssh_uid:" >>"$work/etc/group"
  echo "$ssh_user:$hash:19000:0:99999:7:::" >>"$work/etc/shadow"
  mount --bind "$work/etc" /etc || exit 1
}

# Writes the server's files: its host key (ed25519, or the type in $1), the
# user's authorized key (its private half in $work/client_key) and
# sshd_config. ForceCommand runs switch-command, which starts the simulator
# with the arguments in the user's sim.args, one a line.
ssh_setup_server() {
  local type=${1:-ed25519}
  local d=$work/sshd
  mkdir -m 0755 "$d"
  # The login's own copy: the build tree may sit where the test user cannot
  # reach (a checkout under /root, mode 0700).
  install -m 0755 "$sim" "$d/switch-sim" || exit 1
  ssh-keygen -q -t "$type" -N '' -C '' -f "$d/host_key" || exit 1
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/client_key" || exit 1
  cp "$work/client_key.pub" "$d/authorized_keys"
  chmod 0644 "$d/authorized_keys"
  : >"$ssh_home/sim.args"
  cat >"$d/switch-command" <<EOF
#!/bin/bash
mapfile -t args <"\$HOME/sim.args"
exec "$d/switch-sim" --stdio --log "\$HOME/sim.log" "\${args[@]}"
EOF
  chmod 0755 "$d/switch-command"
  cat >"$d/sshd_config" <<EOF
HostKey $d/host_key
PidFile none
UsePAM no
LogLevel VERBOSE
StrictModes yes
AllowUsers $ssh_user
PermitRootLogin no
PubkeyAuthentication yes
AuthorizedKeysFile $d/authorized_keys
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitEmptyPasswords no
ForceCommand $d/switch-command
PermitTTY yes
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PrintMotd no
PrintLastLog no
Banner none
LoginGraceTime 30
MaxAuthTries 6
EOF
}

# The simulator's arguments for the next login, one a word.
ssh_sim_args() {
  printf '%s\n' "$@" >"$ssh_home/sim.args"
  rm -f "$ssh_home/sim.log"
}

# Starts sshd on ADDRESS:PORT (127.0.0.1:22) and returns once it listens;
# its log is $work/sshd.log.
ssh_start_server() {
  local port=${1:-22} address=${2:-127.0.0.1}
  : >"$work/sshd.log"
  # Killed with the script, however that ends, not left listening in a
  # namespace nobody can reach.
  setpriv --pdeathsig KILL /usr/sbin/sshd -D -f "$work/sshd/sshd_config" \
    -o "ListenAddress=$address:$port" -E "$work/sshd.log" &
  ssh_server_pid=$!
  local tries=100
  while [ $((tries -= 1)) -gt 0 ]; do
    [ -n "$(ss -Htln "sport = :$port")" ] && return 0
    kill -0 "$ssh_server_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: sshd did not start: $(cat "$work/sshd.log")" >&2
  exit 1
}

ssh_stop_server() {
  if [ -n "${ssh_server_pid:-}" ]; then
    kill "$ssh_server_pid" 2>/dev/null
    wait "$ssh_server_pid" 2>/dev/null
    ssh_server_pid=
  fi
}

# The server's host key as a known-hosts line for NAME (127.0.0.1, or
# [127.0.0.1]:2222).
ssh_known_line() { echo "$1 $(cut -d' ' -f1,2 "$work/sshd/host_key.pub")"; }

# The SHA256 fingerprint ssh-keygen -lf prints for the server's key.
ssh_fingerprint() { ssh-keygen -lf "$work/sshd/host_key.pub" | cut -d' ' -f2; }

# True when the log shows a client that got as far as authentication: any
# user named, any method tried or accepted.
ssh_log_shows_auth() {
  grep -qE 'userauth|Accepted |Failed |authenticating user|Postponed |invalid user' "$work/sshd.log"
}
