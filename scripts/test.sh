#!/bin/sh
# Builds everything in build-test (warnings are errors, aimed at 127.0.0.1)
# and runs the whole test suite: unit tests, and end-to-end runs in private
# network namespaces. build/ is left alone: it may be configured for a real
# switch. Missing Debian packages are installed when run as root, else named.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh

# shellcheck disable=SC2086  # one word per package
vinv_need_packages test.sh $VINV_PACKAGES_TEST
vinv_need_tool test.sh cmake cmake
vinv_need_tool test.sh c++ g++
vinv_need_tool test.sh make make
vinv_need_tool test.sh ip iproute2
vinv_need_tool test.sh nft nftables
vinv_need_tool test.sh /usr/bin/time time
vinv_need_tool test.sh unshare util-linux
if ! why=$(unshare -rn true 2>&1); then
  echo "test.sh: 'unshare -rn' failed (${why:-no reason given}): the tests that need a" \
       "private network namespace will be skipped" >&2
fi

cmake -S . -B build-test -DSWITCH_ADDRESS=127.0.0.1 -DVLAN_INVENTORY_WERROR=ON \
  -DVLAN_INVENTORY_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
