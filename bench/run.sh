#!/usr/bin/env bash
# Runs every benchmark against an already built tree: bash bench/run.sh BUILD [--quick]
# `make bench` configures BUILD with -DSPOKEWIRE_BENCH=ON, builds it and calls this.
set -euo pipefail

build="${1:?usage: bench/run.sh BUILD [--quick]}"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

for program in "$build/spokewire" "$build/bench/baseline_server" "$build/bench/fanout_client" \
               "$build/bench/spokewire_microbench"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: configure with -DSPOKEWIRE_BENCH=ON and build first" >&2
    exit 1
  fi
done

# Debian's own Python (the one the end-to-end tests use); only its standard library is needed.
# The whole run stops after 15 minutes whatever happens.
exec timeout --kill-after=10 900 /usr/bin/python3 "$here/suite.py" --build "$build" "$@"
