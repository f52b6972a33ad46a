#!/usr/bin/env bash
# Builds and runs every test twice: under AddressSanitizer and UndefinedBehaviorSanitizer
# (build/test), then under ThreadSanitizer (build/tsan), which the two cannot share a build with.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
jobs="$(nproc)"
# Paths below the checkout reach the compiler cache relative to it, so a fresh clone anywhere on
# this machine reuses what other checkouts compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLR_SANITIZE=ON -DGLR_BUILD_BENCH=OFF
cmake --build build/test -j "$jobs"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLR_SANITIZE_THREADS=ON -DGLR_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"

echo "== tests under ThreadSanitizer"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" "$@"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build/test --output-on-failure -j "$jobs" "$@"
