#!/bin/sh
# Configures and builds the fleet tree the fleet tests run (and the SSH
# trees); VINV_BUILD_TARGET set builds that target only.
#
#   build.sh SOURCE_DIR BUILD_DIR CMAKE_ARGUMENTS...
set -eu
src=$1 build=$2
shift 2
cmake -S "$src" -B "$build" "$@" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" ${VINV_BUILD_TARGET:+--target "$VINV_BUILD_TARGET"}
