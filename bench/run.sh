#!/usr/bin/env bash
# Runs every benchmark against an already built tree: bash bench/run.sh BUILD [--quick] [--chaos-only]
# `make bench` configures BUILD with -DSPOKEWIRE_BENCH=ON, builds it and calls this. The chaos ride
# alone (--chaos-only) needs only the bridge.
set -euo pipefail

build="${1:?usage: bench/run.sh BUILD [--quick]}"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

programs=("$build/spokewire" "$build/bench/baseline_server" "$build/bench/fanout_client"
          "$build/bench/spokewire_microbench")
case " $* " in *" --chaos-only "*) programs=("$build/spokewire") ;; esac
for program in "${programs[@]}"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: configure with -DSPOKEWIRE_BENCH=ON and build first" >&2
    exit 1
  fi
done

# Debian's own Python (the one the end-to-end tests use); only its standard library is needed.
# The whole run stops after 30 minutes whatever happens (about 20 are used, 12 of them the chaos ride).
exec timeout --kill-after=10 1800 /usr/bin/python3 "$here/suite.py" --build "$build" "$@"
