#!/bin/sh
# Builds everything (warnings are errors) and runs the whole test suite:
# unit tests, and end-to-end runs in private network namespaces.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DSWITCH_ADDRESS=127.0.0.1 -DVLAN_INVENTORY_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
