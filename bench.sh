#!/usr/bin/env bash
# Builds Release and runs every Google Benchmark program under bench/ (not part of CI).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLR_BUILD_TESTS=OFF -DGLR_BUILD_BENCH=ON
cmake --build build/release -j "$(nproc)"
for program in build/release/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
done
