#!/bin/bash
# cmake --install of a built tree into a scratch prefix: the installed tool
# gets cap_net_raw where setcap can set it (root), and the install says so;
# otherwise it warns that only root can run it. Staged into DESTDIR, as for a
# package, it does neither. A fleet build's vlan-inventory-ADDRESS are
# symbolic links to the tool, which alone carries the capability.
#
#   install.sh BUILD_DIR
set -u
build=$1
PATH=$PATH:/usr/sbin:/sbin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The tool, and in a fleet build one link per SWITCH_ADDRESSES item.
programs=(vlan-inventory)
links=()
IFS=';' read -ra fleet < <(sed -n 's/^SWITCH_ADDRESSES:[A-Z]*=//p' "$build/CMakeCache.txt")
for a in "${fleet[@]}"; do links+=("vlan-inventory-$a"); done
# Each link in bin/ of prefix $1 points at the tool beside it.
check_links() {
  local link
  for link in "${links[@]}"; do
    if [ ! -L "$1/bin/$link" ] || [ "$(readlink "$1/bin/$link")" != vlan-inventory ]; then
      fail "$1/bin/$link is not a link to vlan-inventory: $(ls -l "$1/bin/$link" 2>&1)"
    fi
  done
}

out=$(cmake --install "$build" --prefix "$work/prefix" 2>&1) || { echo "$out"; fail "cmake --install failed"; exit 1; }
for program in "${programs[@]}"; do
  [ -x "$work/prefix/bin/$program" ] || fail "no $work/prefix/bin/$program"
done
check_links "$work/prefix"
# The status program and its man page; it reads files only, so it gets no
# capability whoever installs it.
status_tool=$work/prefix/bin/vlan-inventory-status
[ -x "$status_tool" ] || fail "no $status_tool"
[ -f "$work/prefix/share/man/man1/vlan-inventory-status.1.gz" ] || fail "no man page of vlan-inventory-status"
# The alert rules, for a Prometheus rule_files: entry.
cmp -s "$work/prefix/share/vlan-inventory/prometheus/vlan-inventory-rules.yml" \
       "$(dirname "$0")/../../prometheus/vlan-inventory-rules.yml" \
  || fail "no share/vlan-inventory/prometheus/vlan-inventory-rules.yml as the source has it"
if command -v getcap >/dev/null && [ -x "$status_tool" ] && [ -n "$(getcap "$status_tool")" ]; then
  fail "vlan-inventory-status got a capability: $(getcap "$status_tool")"
fi
if [ "$(id -u)" -eq 0 ] && command -v setcap >/dev/null; then
  how="as root with setcap"
  for program in "${programs[@]}"; do
    tool=$work/prefix/bin/$program
    if command -v getcap >/dev/null; then
      case $(getcap "$tool") in *cap_net_raw*) ;; *) fail "no cap_net_raw on $tool: '$(getcap "$tool")'" ;; esac
    fi
    grep -q "Set cap_net_raw on $tool " <<<"$out" || fail "the install did not say it set cap_net_raw on $tool: $out"
  done
  # Stripping writes a new file; the capability must come after it.
  out=$(cmake --install "$build" --prefix "$work/stripped" --strip 2>&1) || { echo "$out"; fail "cmake --install --strip failed"; exit 1; }
  check_links "$work/stripped"
  if command -v getcap >/dev/null; then
    for program in "${programs[@]}"; do
      case $(getcap "$work/stripped/bin/$program") in
        *cap_net_raw*) ;;
        *) fail "no cap_net_raw on the stripped install: '$(getcap "$work/stripped/bin/$program")'" ;;
      esac
    done
  fi
else
  how="without root or setcap"
  grep -q "only root can run it" <<<"$out" || fail "no warning that only root can run it: $out"
fi

out=$(DESTDIR=$work/stage cmake --install "$build" --prefix /usr 2>&1) || { echo "$out"; fail "staged install failed"; exit 1; }
check_links "$work/stage/usr"
for program in "${programs[@]}"; do
  staged=$work/stage/usr/bin/$program
  [ -x "$staged" ] || fail "the staged install has no usr/bin/$program"
  if command -v getcap >/dev/null && [ -n "$(getcap "$staged")" ]; then
    fail "the staged binary got a capability: $(getcap "$staged")"
  fi
done
! grep -q "cap_net_raw\|only root" <<<"$out" || fail "the staged install spoke of the capability: $out"

[ "$failures" -eq 0 ] || exit 1
echo "ok: install ($how) and staged install of ${programs[*]}${links[*]:+ and the links ${links[*]}}"
