"""The whole benchmark, as `make bench` runs it: the microbenchmarks; fan-out
to 1, 50 and 500 games from the bridge and from the baseline server; 500
games beside one stalled game; a hostile game beside a riding one; the idle
bridge; command latency through the virtual trainer, also with slow trainers;
how soon the bridge listens; a 10-minute chaos ride. Every figure is printed beside its baseline from this run or
the schedule it must keep, with the target, and the same tables are written
to a Markdown file."""

import argparse
import os
import sys
import time

import chaos_ride
import fanout
import hostile_game
import latency
import microbench
import procstat
import report
import servers
import stalled_game
import startup

FANOUT_GAMES = (1, 50, 500)


def fanout_runs(build, work, seconds):
    client = os.path.join(build, "bench", "fanout_client")
    runs = {}
    # One after the other, never two servers at once.
    for games in FANOUT_GAMES:
        for kind, start in (("bridge", lambda log: servers.bridge(build, log, "--sim")),
                            ("baseline", lambda log: servers.baseline(build, log))):
            print(f"fan-out: {games} games, {kind}, {seconds:g} s", flush=True)
            with start(os.path.join(work, f"fanout-{kind}-{games}.log")) as server:
                result = fanout.run(server, client, games, seconds, os.path.join(work, f"arrivals-{kind}-{games}.txt"))
                result.resident = procstat.resident_by_mapping(server.pid)
                runs[(games, kind)] = result
    return runs


def stalled_run(build, work, seconds, games=500):
    print(f"fan-out: {games} games and one stalled game, bridge, {seconds:g} s", flush=True)
    client = os.path.join(build, "bench", "fanout_client")
    with servers.bridge(build, os.path.join(work, "stalled-bridge.log"), "--sim") as bridge:
        stalled = stalled_game.StalledGame(bridge.port)
        try:
            blocked_after = stalled.wait_until_server_blocked()
            queued_when_blocked = stalled.queues()[0]
            result = fanout.run(bridge, client, games, seconds, os.path.join(work, "arrivals-stalled.txt"))
            queued_at_end, unread_at_end = stalled.queues()
            closed_after = stalled.closed_by_bridge_after(bridge.log())
        finally:
            stalled.close()
    return {"result": result, "blocked_after_s": blocked_after, "queued_when_blocked": queued_when_blocked,
            "queued_at_end": queued_at_end, "unread_at_end": unread_at_end, "closed_after_s": closed_after}


def idle_run(build, work, seconds):
    print(f"idle: the bridge with one game and the parent watch, {seconds:g} s", flush=True)
    client = os.path.join(build, "bench", "fanout_client")
    with servers.bridge(build, os.path.join(work, "idle-bridge.log"), "--parent-pid", str(os.getpid())) as bridge:
        result = fanout.run(bridge, client, 1, seconds, os.path.join(work, "arrivals-idle.txt"))
        result.resident = procstat.resident_by_mapping(bridge.pid)
        return result


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the CMake build directory (configured with SPOKEWIRE_BENCH=ON)")
    parser.add_argument("--report", help="Markdown file for the tables (default BUILD/bench-report.md)")
    parser.add_argument("--quick", action="store_true", help="short runs, to try the benchmark itself")
    parser.add_argument("--chaos-only", action="store_true", help="only the chaos ride")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    here = os.path.dirname(os.path.abspath(__file__))
    work = os.path.join(build, "bench-logs")
    os.makedirs(work, exist_ok=True)
    fanout_s, idle_s = (3.0, 5.0) if args.quick else (30.0, 60.0)

    started = time.monotonic()
    machine = report.machine()
    chaos_s, calm_s = (30.0, 15.0) if args.quick else (600.0, 120.0)
    if args.chaos_only:
        chaos = chaos_ride.run(build, work, chaos_s, calm_s)
        machine["load_end"] = report.load_average()
        machine["elapsed_s"] = time.monotonic() - started
        return write_report(report.render_chaos_only(machine, chaos), args.report or os.path.join(build, "chaos-report.md"),
                            work)
    print("microbenchmarks", flush=True)
    micro = microbench.run(build, os.path.join(work, "microbench.json"), 0.05 if args.quick else 0.2)
    runs = fanout_runs(build, work, fanout_s)
    stalled = stalled_run(build, work, fanout_s)
    world = os.path.join(here, "..", "examples", "virtual-world.json")
    hostile = hostile_game.run(build, work, world, 4.0 if args.quick else 12.0)
    idle = idle_run(build, work, idle_s)
    print("command latency: the bridge with the virtual trainer", flush=True)
    lat = latency.run(build, os.path.join(work, "latency-bridge.log"), world,
                      **({"erg_count": 50, "notify_count": 5} if args.quick else {}))
    lat["slow"] = []
    for slowness in latency.SLOWNESS:
        print(f"command latency: a slow trainer ({slowness} {latency.SLOW_ACK_MS})", flush=True)
        lat["slow"].append(latency.run_slow(build, os.path.join(work, f"latency-slow-{slowness}.log"), world,
                                            slowness=slowness, **({"changes": 12} if args.quick else {})))
    print("start-up: the listening line, with and without a system bus that never answers", flush=True)
    started_up = startup.run(build, work, 3 if args.quick else 10)
    chaos = chaos_ride.run(build, work, chaos_s, calm_s)
    machine["load_end"] = report.load_average()
    machine["elapsed_s"] = time.monotonic() - started

    text = report.render(machine, micro, runs, stalled, idle, lat, started_up, hostile, chaos)
    return write_report(text, args.report or os.path.join(build, "bench-report.md"), work)


def write_report(text, path, work):
    print()
    print(text)
    with open(path, "w") as out:
        out.write(text)
    print(f"(tables written to {path}; logs in {work})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
