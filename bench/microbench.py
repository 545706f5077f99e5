"""Runs the Google Benchmark program and pairs each measured call with the
floor named in its label ("vs floor/..."), measured in the same run."""

import json
import os
import subprocess


def run(build, out_path, min_time_s=0.2):
    program = os.path.join(build, "bench", "spokewire_microbench")
    subprocess.run([program, f"--benchmark_min_time={min_time_s}", f"--benchmark_out={out_path}",
                    "--benchmark_out_format=json"], check=True, timeout=300)
    with open(out_path) as out:
        results = json.load(out)["benchmarks"]
    ns = {b["name"]: _ns(b) for b in results}
    rows = []
    for b in results:
        label = b.get("label", "")
        if not label.startswith("vs "):
            continue
        floor = label[3:]
        rows.append({"name": b["name"], "ns": ns[b["name"]], "floor": floor, "floor_ns": ns.get(floor),
                     "ratio": ns[b["name"]] / ns[floor] if ns.get(floor) else None})
    return rows


def _ns(benchmark):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[benchmark["time_unit"]]
    return benchmark["cpu_time"] * scale
