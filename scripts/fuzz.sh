#!/usr/bin/env bash
# Runs every libFuzzer target for a fixed time from its seed corpus.
set -euo pipefail
build="$1"; seconds="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  work="$(mktemp -d)"
  [ -d "$seeds" ] && cp "$seeds"/* "$work"/ 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -seed=1 -timeout=5 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work" >"$work.log" 2>&1; then
    tail -50 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done
if [ "$status" -eq 0 ]; then echo "fuzz smoke: all targets clean"; fi
exit "$status"
