"""A chaos ride: the bridge with a virtual FTMS trainer that suffers a control fault every ten seconds
on average (refused and lost requests, failed writes, late answers, resets, control taken away, another
app's targets; `chaos_seed` in the world file), and one game that changes its ERG target every 1 to
60 s (with repeats and A-B-A), both from fixed seeds, so every run rides the same ride.

The trainer reports its ERG target as its power, so the game's telemetry tells what the trainer held.
The figures: the share of the ride the trainer held the wanted target, the longest time it did not,
the control writes a minute (the virtual trainer's log of every write it took or refused), the faults
it suffered and the errors the game was sent. The same game script against the same trainer without
chaos, measured in the same run, is the floor: the time a new target takes to show in telemetry."""

import calendar
import json
import os
import random
import re
import select
import time
from datetime import datetime

import servers
import wsframe

TRAINER = "C4:DE:29:00:00:01"
CHAOS_SEED = 20261217
FAULTS_PER_MIN = 6
GAME_SEED = 4242
_WRITE = re.compile(rf"virtual write(?: refused: .*?)? device={TRAINER} uuid=00002ad9-")
_CHAOS = re.compile(rf"virtual chaos: (.*?) device={TRAINER}")


def _world(path, seconds, chaos):
    trainer = {"address": TRAINER, "name": "CHAOS KICKR", "services": ["1826"], "model": "ftms_trainer"}
    if chaos:
        trainer.update(chaos_seed=CHAOS_SEED, chaos_faults_per_min=FAULTS_PER_MIN, chaos_until_ms=int(seconds * 1000))
    with open(path, "w") as f:
        json.dump({"devices": [trainer]}, f)
    return path


def game_script(seconds, seed=GAME_SEED):
    """(seconds into the ride, watts) of every target the game sends: a new one every 1-60 s, now and
    then the same again or the one before last."""
    rng = random.Random(seed)
    script, at, history = [(0.0, 200)], 0.0, [200]
    while True:
        at += rng.uniform(1.0, 60.0)
        if at >= seconds:
            return script
        roll = rng.random()
        if roll < 0.15:
            watts = history[-1]  # a repeat
        elif roll < 0.3 and len(history) > 1:
            watts = history[-2]  # back to the one before: A-B-A
        else:
            watts = rng.randrange(100, 305, 5)
        history.append(watts)
        script.append((at, watts))


class Game:
    """The riding game on a bare socket: telemetry and errors, with their instants."""

    def __init__(self, port):
        self.sock, rest = wsframe.connect(port)
        self.reader = wsframe.FrameReader(rest)
        self.telemetry = []  # (instant, power, connected)
        self.errors = []     # (instant, text)

    def send(self, message):
        self.sock.sendall(wsframe.text_frame(json.dumps(message, separators=(",", ":"))))
        return time.monotonic()

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            data = self.sock.recv(65536)
            now = time.monotonic()
            if not data:
                raise ConnectionError("the bridge closed the connection")
            for opcode, payload in self.reader.feed(data):
                if opcode == 0x9:  # the bridge asks whether the game is still there
                    self.sock.sendall(wsframe.pong_frame(payload))
                if opcode != 0x1:
                    continue
                message = json.loads(payload)
                if message.get("t") == "telemetry":
                    self.telemetry.append((now, message.get("power"), message.get("connected")))
                elif message.get("t") == "error":
                    self.errors.append((now, message.get("message")))

    def close(self):
        self.sock.close()


def _log_instant(line):
    stamp = datetime.strptime(line.split("Z", 1)[0], "%Y-%m-%dT%H:%M:%S.%f")
    return calendar.timegm(stamp.timetuple()) + stamp.microsecond / 1e6


def _most_within(instants, span):
    """The most instants in any window `span` long."""
    most, first = 0, 0
    for last, at in enumerate(instants):
        while at - instants[first] >= span:
            first += 1
        most = max(most, last - first + 1)
    return most


def held_figures(telemetry, wanted, start, end):
    """Share of [start, end) the telemetry showed the wanted power, and the longest span it did not.
    `wanted` is [(instant, watts)] in order."""
    def wanted_at(at):
        current = None
        for since, watts in wanted:
            if since > at:
                break
            current = watts
        return current

    frames = [(at, power) for at, power, _ in telemetry if start <= at < end]
    held = 0.0
    longest, diverged_since = 0.0, None
    for (at, power), (following, _) in zip(frames, frames[1:] + [(end, None)]):
        if power == wanted_at(at):
            held += following - at
            if diverged_since is not None:
                longest = max(longest, at - diverged_since)
                diverged_since = None
        elif diverged_since is None:
            diverged_since = at
    if diverged_since is not None:
        longest = max(longest, end - diverged_since)
    return held / (end - start), longest


def ride(build, work, seconds, chaos):
    name = "chaos" if chaos else "calm"
    world = _world(os.path.join(work, f"{name}-ride-world.json"), seconds, chaos)
    log_path = os.path.join(work, f"{name}-ride-bridge.log")
    env = {"SPOKEWIRE_BLE": "virtual:" + world, "SPOKEWIRE_LOG": "info,trainer::virtual=debug"}
    script = game_script(seconds)
    with servers.bridge(build, log_path, env=env) as bridge:
        game = Game(bridge.port)
        try:
            game.send({"t": "erg", "watts": script[0][1]})
            game.send({"t": "connect", "id": TRAINER})
            while not any(connected for _, _, connected in game.telemetry):
                game.pump(0.1)
            start = time.monotonic()
            wanted = []
            for at, watts in script:
                game.pump(max(0.0, start + at - time.monotonic()))
                wanted.append((game.send({"t": "erg", "watts": watts}), watts))
            game.pump(max(0.0, start + seconds - time.monotonic()))
            end = time.monotonic()
        finally:
            game.close()
        log_text = bridge.log()
    share, longest = held_figures(game.telemetry, wanted, start, end)
    writes = [_log_instant(line) for line in log_text.splitlines() if _WRITE.search(line)]
    faults = {}
    for line in log_text.splitlines():
        match = _CHAOS.search(line)
        if match:
            kind = re.sub(r"\d+ (ms|W)", r"N \1", match.group(1))
            faults[kind] = faults.get(kind, 0) + 1
    texts = {}
    for _, text in game.errors:
        texts[text] = texts.get(text, 0) + 1
    return {"seconds": end - start, "targets": len(script), "held_share": share, "longest_divergence_s": longest,
            "writes_per_min": len(writes) / ((end - start) / 60), "most_writes_in_a_second": _most_within(writes, 1.0),
            "most_writes_in_a_minute": _most_within(writes, 60.0), "faults": faults, "errors": len(game.errors),
            "error_texts": texts, "lines": log_text.count("\n")}


def run(build, work, seconds=600.0, calm_seconds=120.0):
    print(f"chaos ride: the trainer without chaos, {calm_seconds:g} s", flush=True)
    calm = ride(build, work, calm_seconds, chaos=False)
    print(f"chaos ride: {FAULTS_PER_MIN} faults a minute, {seconds:g} s", flush=True)
    chaos = ride(build, work, seconds, chaos=True)
    return {"calm": calm, "chaos": chaos}
