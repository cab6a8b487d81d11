# shellcheck shell=sh
# shellcheck disable=SC2034  # the lists are read by the scripts that source this
# The Debian packages each command needs, in one place: scripts/demo.sh,
# scripts/test.sh, .ci/run and the .ci/ steps source this file, so CI proves
# the lists. One package per line, with what needs it; a command's list
# starts with the one it builds on.

# scripts/demo.sh: build the tool and the simulated switch, run them in a
# private network namespace (unshare, from the essential util-linux). The
# tool links libcap, to give up the echo probe's capability;
# nlohmann-json3-dev writes the record's JSON (--save).
VINV_PACKAGES_DEMO="
  g++
  cmake
  make
  libcap-dev
  iproute2
  nlohmann-json3-dev
"

# scripts/test.sh: the demo's, plus what the test suite runs (libssh-dev:
# the SSH build, SWITCH_TRANSPORT=ssh, beside the default one; dpkg-dev and
# file: the packaging tests run cpack, whose Depends need dpkg-shlibdeps;
# systemd: the unit tests read the units with systemd-analyze, whose verify
# looks the Documentation= man page up with man-db; libcap2-bin: setcap, for
# the run as nobody that gives its capability up; jq and promtool, from
# prometheus, read the record and the metrics --save writes, and
# prometheus-node-exporter scrapes those metrics; chromium, headless, loads
# the page vlan-inventory-status --html writes, driven and read back by
# python3; openssh-server: the SSH build's tests run OpenSSH's own sshd, as
# root, with a user whose password openssl hashes; python3 also plays the
# misbehaving SSH servers).
VINV_PACKAGES_TEST="$VINV_PACKAGES_DEMO
  libgtest-dev
  libssh-dev
  nftables
  time
  dpkg-dev
  file
  systemd
  man-db
  libcap2-bin
  jq
  prometheus
  prometheus-node-exporter
  chromium
  python3
  openssh-server
  openssl
"

# .ci/package-test.sh: the .deb built, checked (lintian, readelf), installed,
# run as nobody, removed; an SSH build's runs go through OpenSSH's sshd
# (openssh-server, its user's password hashed by openssl).
VINV_PACKAGES_PACKAGE_TEST="
  dpkg-dev
  file
  lintian
  binutils
  libcap2-bin
  groff-base
  man-db
  systemd
  openssh-server
  openssl
"

# .ci/fuzz.sh: libFuzzer comes with clang. (.ci/sanitize.sh needs nothing
# beyond g++, whose runtime libraries include the sanitizers'.)
VINV_PACKAGES_FUZZ="
  clang
  libclang-rt-dev
  libcap-dev
"

# scripts/check.sh: formatting, static checks and shellcheck. clang-tidy reads
# the compile commands of a clang build (cmake writes them), with g++'s
# standard library headers, and the libraries' own (nlohmann-json3-dev, and
# libssh-dev: the build checked is an SSH build, which holds the telnet
# build's code too).
VINV_PACKAGES_CHECK="
  cmake
  make
  g++
  libcap-dev
  libssh-dev
  nlohmann-json3-dev
  clang
  clang-format
  clang-tidy
  shellcheck
"

# .ci/run: everything above.
VINV_PACKAGES_CI="$VINV_PACKAGES_TEST $VINV_PACKAGES_PACKAGE_TEST $VINV_PACKAGES_FUZZ $VINV_PACKAGES_CHECK"

# vinv_need_packages WHO PACKAGE...
# Returns when all are installed. Otherwise, as root, installs the missing
# ones (apt-get update, then install without recommends) and says so in one
# line; as anyone else, prints the one line that installs them and exits 1.
vinv_need_packages() {
  _vinv_who=$1
  shift
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "$_vinv_who: not a Debian system; make sure these are installed:" "$@" >&2
    return 0
  fi
  _vinv_missing=
  for _vinv_p in "$@"; do
    case " $_vinv_missing " in *" $_vinv_p "*) continue ;; esac
    if [ "$(dpkg-query -W -f '${db:Status-Abbrev}' "$_vinv_p" 2>/dev/null)" != "ii " ]; then
      _vinv_missing="${_vinv_missing:+$_vinv_missing }$_vinv_p"
    fi
  done
  [ -n "$_vinv_missing" ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$_vinv_who: missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install --no-install-recommends $_vinv_missing" >&2
    exit 1
  fi
  echo "$_vinv_who: installing $_vinv_missing (apt-get update; apt-get install --no-install-recommends)"
  _vinv_log=$(mktemp)
  # shellcheck disable=SC2086  # the list is words on purpose
  if ! { DEBIAN_FRONTEND=noninteractive apt-get update -q &&
         DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $_vinv_missing; } \
       >"$_vinv_log" 2>&1; then
    tail -n 20 "$_vinv_log" >&2
    rm -f "$_vinv_log"
    echo "$_vinv_who: apt-get failed" >&2
    exit 1
  fi
  rm -f "$_vinv_log"
}

# vinv_need_tool WHO TOOL PACKAGE
# Fails at once, naming the package, when TOOL (a name, or a path such as
# /usr/bin/time) is found neither on PATH nor in the sbin folders: a normal
# user's PATH has none, and ip and nft live there.
vinv_need_tool() {
  case $2 in
    */*) [ -x "$2" ] && return 0 ;;
    *)
      command -v "$2" >/dev/null 2>&1 && return 0
      [ -x "/usr/sbin/$2" ] || [ -x "/sbin/$2" ] && return 0
      ;;
  esac
  echo "$1: '$2' not found: install Debian package $3" >&2
  exit 1
}
