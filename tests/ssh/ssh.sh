#!/bin/bash
# The SSH build against OpenSSH's own sshd (sshd.sh), in a network and mount
# namespace of its own per case. Dialog cases run the same simulated switch
# twice, once on telnet's port 23 for the default build and once behind sshd
# for the SSH build, and the two reports must be the same bytes (cmp), the
# exit status the same and the failure line the same but for the port.
# Host-key and login cases are tables; a refused host key must leave no
# trace of authentication in sshd's VERBOSE log.
#
#   ssh.sh CASE SSH_TOOL TELNET_TOOL SWITCH_SIM [PORT_2222_TOOL]
set -u

case_name=$1 ssh_tool=$2 telnet_tool=$3 sim=$4 port_tool=${5:-}
tool=$ssh_tool
typical=$(cd "$(dirname "$0")/../e2e/expected" && pwd)/typical.txt

# shellcheck source=../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"
# shellcheck source=sshd.sh
source "$(dirname "$0")/sshd.sh"
ssh_enter_namespaces "$@"
need_tool /usr/bin/time "GNU time (Debian package 'time')"
# shellcheck disable=SC2317  # called from the EXIT trap
ssh_cleanup() {
  stop_sim
  ssh_stop_server
  rm -rf "$work"
}
trap ssh_cleanup EXIT

ssh_setup_server
[ "$case_name" = bad-servers ] || ssh_start_server
known=$ssh_etc/known_hosts key=$ssh_etc/switch-ssh-key password=$ssh_etc/switch-ssh-password
# The default: the server's key known by its address, the login's key ours.
ssh_known_line 127.0.0.1 >"$known"
install -m 0600 "$work/client_key" "$key"

# The telnet build's run, in a folder of its own, for same_as_telnet to run
# in the background: its exit status is the failures it counted.
telnet_side() {
  local work=$work/telnet tool=$telnet_tool
  run_tool
  echo "$status" >"$work/status"
  exit "$failures"
}

# Runs the SSH build (the switch behind sshd, started with ARGS) and the
# telnet build (the same switch on port 23) side by side, so a case that
# waits out a limit waits once, and compares what they did.
same_as_telnet() {
  start_sim --sessions 1 "$@"
  ssh_sim_args "$@"
  mkdir "$work/telnet"
  telnet_side &
  local telnet_job=$!
  tool=$ssh_tool run_tool
  wait "$telnet_job" || fail "the telnet run failed to run"
  stop_sim
  local telnet_status
  telnet_status=$(cat "$work/telnet/status")
  mv "$work/telnet/out" "$work/telnet.out"
  sed 's/127\.0\.0\.1:23\b/127.0.0.1:22/' "$work/telnet/err" >"$work/telnet.err"
  [ "$status" -eq "$telnet_status" ] || fail "exit status $status over SSH, $telnet_status over telnet"
  if ! cmp "$work/telnet.out" "$work/out"; then
    fail "the SSH run's report is not the telnet run's"
    diff <(cat -A "$work/telnet.out") <(cat -A "$work/out") | head -20 >&2
    return
  fi
  # The program's own name starts the line: the two builds have one name.
  cmp -s "$work/telnet.err" "$work/err" ||
    fail "stderr over SSH '$(cat "$work/err")', over telnet '$(cat "$work/telnet.err")'"
  echo "report: $(wc -c <"$work/out") bytes, the same over SSH and telnet (status $status)"
}

# The refusal of a host key, the one line on stderr: exit 1, the address,
# the key's type and SHA256 fingerprint as ssh-keygen -lf prints them, what
# is wrong (WHY) and the ssh-keyscan line that adds the key; and sshd saw no
# authentication at all.
expect_host_key_refused() {
  local row=$1 why=$2 keyscan=$3 tail
  expect_status 1
  expect_report_text 'Connecting to 127.0.0.1...\r\n'
  tail="check that fingerprint on the switch's console, then add the key: $keyscan >>$known"
  [ "$row" = revoked ] &&
    tail="check that fingerprint on the switch's console, then remove that line and add the key: $keyscan >>$known"
  local want
  want="${tool##*/}: host key: 127.0.0.1 offered ssh-ed25519 key $(ssh_fingerprint), $why; $tail"
  [ "$(cat "$work/err")" = "$want" ] || fail "$row: stderr '$(cat "$work/err")', want '$want'"
  echo "$row: $(cat "$work/err")"
  sleep 0.2  # sshd writes its closing line after the client has gone
  if ssh_log_shows_auth; then
    fail "$row: sshd saw authentication: $(grep -E 'userauth|Accepted|Failed|authenticating' "$work/sshd.log")"
  fi
  grep -q 'Connection from 127.0.0.1' "$work/sshd.log" || fail "$row: the run never reached sshd"
}

case $case_name in
  typical | odd-names | vlans-4094 | close-in-listing | silent-in-listing | stream-without-prompt | \
  byte-per-segment)
    odd_names='1=HEARTH_GROVE,10=NUL\x00BYTE,20=LATIN\xe9\xc3\xa9\x80\xfe,30=IAC\xff\xfb\x01NAME'
    odd_names+=',40=UP>LINK,50=CORE#1,60=TAIL'
    case $case_name in
      typical) args=(--vlans typical) ;;
      # Every byte a terminal could translate: NUL, bytes above 127, IAC.
      odd-names) args=(--vlans "$odd_names") ;;
      vlans-4094) args=(--vlans 4094 --page-lines 20) ;;
      close-in-listing) args=(--vlans typical --fault close-in-listing) ;;
      silent-in-listing) args=(--vlans typical --fault silent-in-listing) ;;
      stream-without-prompt) args=(--vlans typical --fault stream-without-prompt) ;;
      # Every byte its own write, so the channel's data comes in many small
      # packets, some while the run is busy with another.
      byte-per-segment) args=(--vlans typical --byte-per-segment --segment-pause-us 50) ;;
    esac
    run_limit_s=50 same_as_telnet "${args[@]}"
    case $case_name in
      silent-in-listing) expect_within_ms 30000 40000 ;;
      stream-without-prompt) expect_peak_below_kib 65536 ;;
      typical) grep -q "Accepted publickey for $ssh_user" "$work/sshd.log" || fail "no key login in sshd's log" ;;
    esac
    ;;

  host-keys)
    # ROW|what the refusal says is wrong ("" : the run goes through). Each
    # row writes its known_hosts below.
    other=$work/other_key
    ssh-keygen -q -t ed25519 -N '' -C '' -f "$other"
    ssh-keygen -q -t ecdsa -N '' -C '' -f "$other-ecdsa"
    rows=(
      "known|"
      "hashed|"
      "unknown|which $known does not list for it"
      "changed|which differs from the key $known lists for it"
      "changed-type|which differs from the key $known lists for it"
      "revoked|which $known marks @revoked"
      "port-entry-only|which $known does not list for it"
      "missing|and $known cannot be read: No such file or directory"
      "writable-by-others|and $known is refused: group or others can write it (mode 0666)"
    )
    for entry in "${rows[@]}"; do
      IFS='|' read -r row why <<<"$entry"
      rm -f "$known"
      case $row in
        known) ssh_known_line 127.0.0.1 >"$known" ;;
        hashed)
          ssh_known_line 127.0.0.1 >"$known"
          ssh-keygen -q -H -f "$known" >/dev/null 2>&1 && rm -f "$known.old"
          grep -q '^|1|' "$known" || fail "ssh-keygen -H wrote no hashed entry"
          ;;
        unknown) echo "127.0.0.9 $(cut -d' ' -f1,2 "$work/sshd/host_key.pub")" >"$known" ;;
        changed) echo "127.0.0.1 $(cut -d' ' -f1,2 "$other.pub")" >"$known" ;;
        # Only a key of another type listed: the library's key exchange
        # asks for that type first, the switch has none, and what it offers
        # instead is no match.
        changed-type) echo "127.0.0.1 $(cut -d' ' -f1,2 "$other-ecdsa.pub")" >"$known" ;;
        # Listed as well, but the revocation holds whatever else the file says.
        revoked) { ssh_known_line 127.0.0.1; echo "@revoked * $(cut -d' ' -f1,2 "$work/sshd/host_key.pub")"; } >"$known" ;;
        # Port 22's key under the name of another port: not this switch's.
        port-entry-only) ssh_known_line '[127.0.0.1]:2222' >"$known" ;;
        missing) ;;
        writable-by-others) ssh_known_line 127.0.0.1 >"$known" ;;
      esac
      if [ -e "$known" ]; then chmod 0644 "$known"; fi
      [ "$row" = writable-by-others ] && chmod 0666 "$known"
      ssh_sim_args --vlans typical
      : >"$work/sshd.log"
      run_tool
      if [ -z "$why" ]; then
        expect_status 0
        expect_report "$typical"
        echo "$row: accepted"
      else
        expect_host_key_refused "$row" "$why" "ssh-keyscan -t ssh-ed25519 127.0.0.1"
      fi
    done
    # The line's own advice, followed: its ssh-keyscan adds the key, and the
    # next run goes through.
    rm -f "$known"
    ssh_known_line 127.0.0.9 >"$known"
    run_tool
    keyscan=$(sed -n 's/.* then add the key: \(ssh-keyscan [^>]*\) >>.*/\1/p' "$work/err")
    read -ra keyscan_words <<<"$keyscan"
    "${keyscan_words[@]}" 2>/dev/null >>"$known" || fail "'$keyscan' failed"
    run_tool
    expect_status 0
    expect_report "$typical"
    echo "the refusal's own '$keyscan >>$known' made the next run go through"
    # [127.0.0.1]:2222, the form OpenSSH writes for another port, for a
    # build aimed at port 2222; the plain address is no match there.
    if [ -z "$port_tool" ]; then
      fail "no port-2222 build given"
    else
      ssh_stop_server
      ssh_start_server 2222
      ssh_sim_args --vlans typical
      for row in port-entry plain-entry-for-port; do
        rm -f "$known"
        case $row in
          port-entry) ssh_known_line '[127.0.0.1]:2222' >"$known" ;;
          plain-entry-for-port) ssh_known_line 127.0.0.1 >"$known" ;;
        esac
        : >"$work/sshd.log"
        tool=$port_tool run_tool
        if [ "$row" = port-entry ]; then
          expect_status 0
          expect_report "$typical"
          echo "$row: accepted"
        else
          tool=$port_tool expect_host_key_refused "$row" "which $known does not list for it" \
            "ssh-keyscan -p 2222 -t ssh-ed25519 127.0.0.1"
        fi
      done
    fi
    ;;

  logins)
    other=$work/other_key
    ssh-keygen -q -t ed25519 -N '' -C '' -f "$other"
    printf '%s\n' "$ssh_password" >"$work/password"
    printf '%s\n' 'not-the-password' >"$work/wrong_password"
    creds=$work/credentials
    for row in key password key-refused password-refused key-readable-by-others credentials-directory \
               unit-password unit-key; do
      rm -f "$key" "$password"
      rm -rf "$creds"
      unset CREDENTIALS_DIRECTORY
      case $row in
        key) install -m 0600 "$work/client_key" "$key" ;;
        password) install -m 0600 "$work/password" "$password" ;;
        key-refused) install -m 0600 "$other" "$key" ;;
        password-refused) install -m 0600 "$work/wrong_password" "$password" ;;
        key-readable-by-others) install -m 0644 "$work/client_key" "$key" ;;
        credentials-directory)
          # What systemd's LoadCredential= makes: the unit's own folder, read
          # before the build's, which holds a key the switch refuses.
          install -m 0600 "$other" "$key"
          mkdir -m 0700 "$creds"
          install -m 0400 "$work/client_key" "$creds/switch-ssh-key"
          export CREDENTIALS_DIRECTORY=$creds
          ;;
        # What the SSH units' LoadCredential= and SetCredential= pairs make
        # when one file is missing: a lone newline stands in for it.
        unit-password | unit-key)
          mkdir -m 0700 "$creds"
          printf '\n' >"$creds/switch-ssh-key"
          printf '\n' >"$creds/switch-ssh-password"
          if [ "$row" = unit-password ]; then
            cp "$work/password" "$creds/switch-ssh-password"
          else
            cp "$work/client_key" "$creds/switch-ssh-key"
          fi
          chmod 0400 "$creds"/*
          export CREDENTIALS_DIRECTORY=$creds
          ;;
      esac
      ssh_sim_args --vlans typical
      : >"$work/sshd.log"
      run_tool
      sleep 0.2
      case $row in
        key | password | credentials-directory | unit-password | unit-key)
          expect_status 0
          expect_report "$typical"
          method=publickey
          [ "$row" = password ] || [ "$row" = unit-password ] && method=password
          grep -q "Accepted $method for $ssh_user" "$work/sshd.log" ||
            fail "$row: no accepted $method login in sshd's log: $(cat "$work/sshd.log")"
          echo "$row: accepted ($method)"
          ;;
        key-refused | password-refused)
          method=publickey
          [ "$row" = password-refused ] && method=password
          expect_status 1
          want="${tool##*/}: login refused: 127.0.0.1: $method"
          [ "$(cat "$work/err")" = "$want" ] || fail "$row: stderr '$(cat "$work/err")', want '$want'"
          grep -q "Failed $method for $ssh_user" "$work/sshd.log" ||
            fail "$row: sshd did not see the $method refused: $(cat "$work/sshd.log")"
          [ ! -s "$ssh_home/sim.log" ] || fail "$row: the switch was reached: $(cat "$ssh_home/sim.log")"
          echo "$row: $(cat "$work/err")"
          ;;
        key-readable-by-others)
          expect_status 1
          want="${tool##*/}: credential: $key is refused: group or others can read or write it (mode 0644)"
          [ "$(cat "$work/err")" = "$want" ] || fail "$row: stderr '$(cat "$work/err")', want '$want'"
          ssh_log_shows_auth && fail "$row: a key others can read was offered: $(cat "$work/sshd.log")"
          echo "$row: $(cat "$work/err")"
          ;;
      esac
    done
    unset CREDENTIALS_DIRECTORY
    ;;

  secrets)
    need_tool jq "Debian package jq"
    # Neither secret in anything a run leaves: its report, its standard
    # error, its record folder; for a login that worked and one refused.
    printf '%s\n' "$ssh_password" >"$work/password"
    # The private key file's base64 lines, each of them.
    mapfile -t key_lines < <(grep -v -- '-----' "$work/client_key")
    for row in key password password-refused; do
      rm -f "$key" "$password"
      case $row in
        key) install -m 0600 "$work/client_key" "$key" ;;
        password) install -m 0600 "$work/password" "$password" ;;
        password-refused) printf '%s\n' "${ssh_password}x" | install -m 0600 /dev/stdin "$password" ;;
      esac
      ssh_sim_args --vlans typical
      mkdir -p "$work/save-$row"
      tool_args=(--save "$work/save-$row")
      run_tool
      tool_args=()
      # What the switch received too, when the login got that far.
      places=("$work/out" "$work/err" "$work/save-$row")
      [ -e "$ssh_home/sim.log" ] && places+=("$ssh_home/sim.log")
      for secret in "$ssh_password" "${key_lines[@]}"; do
        grep -rlaF -- "$secret" "${places[@]}" >"$work/leaks"
        [ ! -s "$work/leaks" ] || fail "$row: a secret's bytes are in $(tr '\n' ' ' <"$work/leaks")"
      done
      # The refusal's own kind, in the record and the metrics alike.
      if [ "$row" = password-refused ]; then
        jq -e '.failure == {"kind": "login refused", "message": "127.0.0.1: password"}' \
          "$work/save-$row/127.0.0.1/last-run.json" >/dev/null ||
          fail "$row: last-run.json's failure: $(jq -c .failure "$work/save-$row/127.0.0.1/last-run.json")"
        grep -q '^vlan_inventory_last_failure_info{.*kind="login refused"} 1$' "$work/save-$row/127.0.0.1.prom" ||
          fail "$row: no login refused kind in the metrics: $(grep failure_info "$work/save-$row/127.0.0.1.prom")"
      fi
      echo "$row: status $status, $(find "$work/save-$row" -type f | wc -l) record files, no secret in them"
    done
    ;;

  bad-servers)
    # ROW|the failure line after "PROGRAM: " (its start, for the library's
    # words)|the run's least and most milliseconds
    need_tool python3 "Debian package python3"
    rows=(
      "stall-in-kex|receive failed: no data from the switch for 30 s|30000|40000"
      "close-after-banner|receive failed: 127.0.0.1:22: connection closed by the switch|0|3000"
      "banner-10mb|ssh: 127.0.0.1:22: |0|10000"
      "lines-before-version|ssh: 127.0.0.1:22: more than 1 MiB from the switch before the login was done|0|10000"
    )
    for entry in "${rows[@]}"; do
      IFS='|' read -r row want least_ms most_ms <<<"$entry"
      coproc server { exec python3 "$(dirname "$0")/bad_server.py" "$row" 22; }
      # Taken at once: bash unsets server_PID when the server has ended,
      # as the one that closes does at any moment.
      # shellcheck disable=SC2154  # set by coproc
      server_pid=$server_PID
      read -r -t 10 ready <&"${server[0]}"
      [ "${ready:-}" = ready ] || { fail "$row: the server did not start"; continue; }
      run_limit_s=60 run_tool
      kill "$server_pid" 2>/dev/null
      wait "$server_pid" 2>/dev/null
      expect_status 1
      expect_report_text 'Connecting to 127.0.0.1...\r\n'
      got=$(cat "$work/err")
      [[ "$got" == "${tool##*/}: $want"* ]] || fail "$row: stderr '$got', want '${tool##*/}: $want...'"
      [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$row: stderr has more than one line"
      expect_within_ms "$least_ms" "$most_ms"
      expect_peak_below_kib 65536
      echo "$row: $got ($elapsed_ms ms, $peak_kib KiB)"
    done
    ;;

  *)
    fail "unknown case $case_name"
    ;;
esac

finish
