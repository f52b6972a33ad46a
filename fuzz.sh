#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz) and runs each for the given number of seconds
# (default 60) from its committed corpus and regression inputs; names after the seconds run
# only those targets (./fuzz.sh 300 hello rpcvalues). New inputs the fuzzer finds go to
# build/fuzz/corpus/<target>/, findings (crashes, leaks, timeouts) to build/fuzz/findings/<target>/.
# Prints the runs of every target; fails when any target made a finding.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
seconds="${1:-60}"
shift || true
only=("$@")
./scripts/install-deps.sh

cmake -DSOURCE="$PWD" -DBINARY="$PWD/build/fuzz" -DTARGET=fuzz_targets -DJOBS="$(nproc)" -P scripts/fuzz_build.cmake

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
summary=()
failed=0
for binary in build/fuzz/fuzz/fuzz_*; do
  name="${binary##*/fuzz_}"
  if [ "${#only[@]}" -gt 0 ] && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
  corpus="build/fuzz/corpus/$name"
  findings="build/fuzz/findings/$name"
  log="build/fuzz/$name.log"
  mkdir -p "$corpus" "$findings"
  echo "== $name for ${seconds}s"
  seeds=("fuzz/corpus/$name")
  if [ -d "fuzz/regressions/$name" ]; then seeds+=("fuzz/regressions/$name"); fi
  status=0
  "$binary" -max_total_time="$seconds" -max_len=16384 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=("$(printf '%-14s %12s runs  FINDING (see %s and %s)' "$name" "${runs:-?}" "$log" "$findings")")
  else
    summary+=("$(printf '%-14s %12s runs  no finding' "$name" "${runs:-?}")")
  fi
done
printf '%s\n' "${summary[@]}"
exit "$failed"
