#!/usr/bin/env bash
# `make test`: every build and every test pass, each build after the first
# made while the previous pass's tests run.
#
# The end-to-end tests spend most of their time waiting on the bridge's own
# deadlines, so a build beside them fills cores they leave idle; on a 2-core
# machine this takes several minutes off the whole run. The tests are made to
# hold on a busy machine, and here the build is that load. The order:
#
#   release build
#   release tests            beside   sanitizer build
#   sanitizer tests          beside   Windows build, fuzz build
#   Windows tests under Wine, then the fuzz smoke
#
# A build made beside tests writes its output to build-logs/NAME.log; if it
# fails, the end of that log is printed. A table of the time each step took
# ends the run. Stops at the first failure, as make does.
#
# Environment (set by the Makefile): MAKE, JOBS (build jobs), TEST_JOBS
# (tests run at once), FUZZ_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."

make_cmd=${MAKE:-make}
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$jobs}
fuzz_seconds=${FUZZ_SECONDS:-3}
log_dir=build-logs
mkdir -p "$log_dir"

timings=()
run_start=$SECONDS

record() {  # NAME SECONDS
  timings+=("$(printf '%-34s %6d s' "$1" "$2")")
}

print_timings() {
  echo "== time per step (the ones marked 'beside' ran during the tests above them)"
  printf '  %s\n' "${timings[@]}"
  printf '  %-34s %6d s\n' "whole run" $((SECONDS - run_start))
}

step() {  # NAME COMMAND...: in the foreground, output as it comes
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if ! "$@"; then
    echo "== $name failed"
    return 1
  fi
  record "$name" $((SECONDS - start))
}

beside_pid=
beside_name=
beside_log=

start_beside() {  # NAME COMMAND...: in the background, output to its log
  beside_name=$1
  beside_log=$log_dir/${beside_name// /-}
  shift
  echo "== $beside_name, beside the tests (log: $beside_log.log)"
  ( start=$SECONDS
    "$@" >"$beside_log.log" 2>&1
    echo $((SECONDS - start)) >"$beside_log.seconds" ) &
  beside_pid=$!
}

finish_beside() {
  local pid=$beside_pid
  beside_pid=
  if ! wait "$pid"; then
    tail -n 80 "$beside_log.log"
    echo "== $beside_name failed (whole log: $beside_log.log)"
    return 1
  fi
  record "$beside_name (beside)" "$(cat "$beside_log.seconds")"
}

# A failing test pass waits for the build beside it, so that no compiler is
# left writing into a build tree after make has returned.
on_exit() {
  local status=$?
  if [ -n "$beside_pid" ]; then
    echo "== waiting for $beside_name to end before stopping"
    wait "$beside_pid" || true
  fi
  exit "$status"
}
trap on_exit EXIT

windows_and_fuzz_builds() {
  "$make_cmd" --no-print-directory windows JOBS="$jobs"
  cmake --build --preset windows -j "$jobs"
  "$make_cmd" --no-print-directory build-fuzz JOBS="$jobs"
}

step "release build" "$make_cmd" --no-print-directory build JOBS="$jobs"

start_beside "sanitizer build" "$make_cmd" --no-print-directory build-asan JOBS="$jobs"
step "release tests" ctest --preset release -j "$test_jobs"
finish_beside

start_beside "windows and fuzz builds" windows_and_fuzz_builds
step "sanitizer tests" ctest --preset asan -j "$test_jobs"
finish_beside

step "windows tests under wine" ctest --preset windows -j "$test_jobs"
step "fuzz smoke" bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"

print_timings
