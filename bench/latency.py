"""Command latency through the bridge, with the virtual FTMS trainer.

1. Game to trainer: the instant an "erg" frame leaves the game (stamped just
   before the send call of a bare socket, with the frame built beforehand) to
   the instant the virtual trainer takes the Set Target Power write (the
   bridge's "virtual write" debug line, stamped in UTC with microseconds when
   the write is made). Both stamps come from this machine's one real-time
   clock.
2. Trainer to game: from the trainer's notification that first carries a new
   ERG target (its Indoor Bike Data reports the target as its power) to the
   arrival of the first telemetry text carrying that power. The virtual
   trainer notifies on a fixed 250 ms schedule that starts when it is
   connected ("virtual connect"), so its notification instants follow from
   that line; the telemetry loop keeps its own 250 ms schedule, so this
   figure is the phase between the two schedules plus the bridge's work, and
   it never exceeds 250 ms plus that work.
3. Game to a slow trainer: the same FTMS trainer acknowledging every write
   540 ms late (`write_latency_ms`, as real trainers do), with the game
   changing the ERG target 4 times a second. The bridge writes one target at
   a time and skips targets overtaken while a write is pending, so a target
   counts as reached when the trainer takes it or a newer one. One
   acknowledgement, 540 ms, is the floor; a target that arrives just after a
   write began waits for that write and then its own, two acknowledgements.
   The same with a trainer that takes each write at once but answers each
   control request 540 ms late (`response_latency_ms`). Meanwhile the game
   stamps every telemetry text it reads: the intervals show whether the
   slow trainer ever held up the 250 ms schedule."""

import calendar
import json
import math
import random
import re
import select
import time
from datetime import datetime

import servers
import stats
import wsframe

TRAINER = "C4:DE:11:22:33:44"
PERIOD_NS = 250_000_000
_VIRTUAL = re.compile(r"^(\S+)Z\s+\S+\s+trainer::virtual: virtual (connect|write) device=(\S+)"
                      r"(?: uuid=\S+ value=\[([^\]]*)\])?")


def _utc_ns(text):
    moment = datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f")
    return calendar.timegm(moment.timetuple()) * 1_000_000_000 + moment.microsecond * 1000


def trainer_events(log_text):
    """(connect instants, {watts: first Set Target Power write instant}) of the
    trainer, from the bridge's log."""
    connects, writes = [], {}
    for line in log_text.splitlines():
        match = _VIRTUAL.match(line)
        if not match or match.group(3) != TRAINER:
            continue
        at = _utc_ns(match.group(1))
        if match.group(2) == "connect":
            connects.append(at)
            continue
        value = [int(b) for b in match.group(4).split(",")] if match.group(4) else []
        if len(value) == 3 and value[0] == 0x05:
            writes.setdefault(value[1] | value[2] << 8, at)
    return connects, writes


class Game:
    """One game on a bare socket: it sends prepared frames and keeps every
    telemetry text with the instant it was read."""

    def __init__(self, port):
        self.sock, rest = wsframe.connect(port)
        self.reader = wsframe.FrameReader(rest)
        self.telemetry = []  # (read instant in ns, message)

    def send(self, text):
        frame = wsframe.text_frame(text)
        sent_at = time.time_ns()
        self.sock.sendall(frame)
        return sent_at

    def pump(self, seconds):
        """Reads whatever arrives for `seconds`."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            data = self.sock.recv(65536)
            read_at = time.time_ns()
            if not data:
                raise ConnectionError("the bridge closed the connection")
            for opcode, payload in self.reader.feed(data):
                message = json.loads(payload) if opcode == 0x1 else {}
                if message.get("t") == "telemetry":
                    self.telemetry.append((read_at, message))

    def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        seen = len(self.telemetry)
        while time.monotonic() < deadline:
            self.pump(0.05)
            if any(predicate(m) for _, m in self.telemetry[seen:]):
                return
            seen = len(self.telemetry)
        raise TimeoutError("no matching telemetry in time")

    def first_carrying(self, watts, after_ns):
        for read_at, message in self.telemetry:
            if read_at > after_ns and message.get("power") == watts:
                return read_at
        return None

    def close(self):
        self.sock.close()


def _send_ergs(game, watts_list, gap_s, rng):
    sent = {}
    for watts in watts_list:
        game.pump(rng.uniform(*gap_s))
        sent[watts] = game.send(json.dumps({"t": "erg", "watts": watts}, separators=(",", ":")))
    return sent


SLOW_ACK_MS = 540


# The two ways a trainer is slow: it acknowledges the write late, or it
# acknowledges at once and answers the control request late.
SLOWNESS = ("write_latency_ms", "response_latency_ms")


def _slow_world(world, path, slowness):
    """The world with the trainer slow by SLOW_ACK_MS in the given way."""
    with open(world) as f:
        description = json.load(f)
    for device in description["devices"]:
        if device["address"] == TRAINER:
            device[slowness] = SLOW_ACK_MS
    with open(path, "w") as f:
        json.dump(description, f)
    return path


def run_slow(build, log_path, world, changes=80, per_second=4.0, slowness=SLOWNESS[0]):
    """Game to trainer at SLOW_ACK_MS acknowledgements and `per_second` target changes."""
    env = {"SPOKEWIRE_BLE": "virtual:" + _slow_world(world, log_path + ".world.json", slowness),
           "SPOKEWIRE_LOG": "info,trainer::virtual=debug"}
    with servers.bridge(build, log_path, env=env) as bridge:
        game = Game(bridge.port)
        try:
            game.send(json.dumps({"t": "connect", "id": TRAINER}))
            game.wait_for(lambda m: m.get("connected") and m.get("control") == "ftms", timeout=15)
            game.pump(3 * SLOW_ACK_MS / 1000 + 0.5)  # the set-up: three writes, each acknowledged late
            sent = {}
            start = time.monotonic()
            for i, watts in enumerate(range(100, 100 + changes)):
                game.pump(max(0.0, start + i / per_second - time.monotonic()))
                sent[watts] = game.send(json.dumps({"t": "erg", "watts": watts}, separators=(",", ":")))
            game.pump(2 * SLOW_ACK_MS / 1000 + 0.5)
        finally:
            game.close()
        log_text = bridge.log()

    first_sent = min(sent.values())
    reads = [at for at, _ in game.telemetry if at >= first_sent]
    intervals_ms = [(b - a) / 1e6 for a, b in zip(reads, reads[1:])]
    _, writes = trainer_events(log_text)
    taken = sorted((at, watts) for watts, at in writes.items() if watts in sent)
    reached_ms = []
    for watts, sent_at in sent.items():
        at = next((at for at, w in taken if w >= watts and at >= sent_at), None)
        if at is not None:
            reached_ms.append((at - sent_at) / 1e6)
    return {"slowness": slowness, "erg_to_trainer_ms": stats.distribution(reached_ms), "writes": len(taken),
            "sent": len(sent), "ack_ms": SLOW_ACK_MS, "per_second": per_second,
            "telemetry_interval_ms": stats.distribution(intervals_ms)}


def run(build, log_path, world, erg_count=400, erg_gap_s=(0.010, 0.030), notify_count=30,
        notify_gap_s=(0.30, 0.60)):
    rng = random.Random(20240615)  # the same gaps in every run
    env = {"SPOKEWIRE_BLE": "virtual:" + world, "SPOKEWIRE_LOG": "info,trainer::virtual=debug"}
    with servers.bridge(build, log_path, env=env) as bridge:
        game = Game(bridge.port)
        try:
            game.send(json.dumps({"t": "connect", "id": TRAINER}))
            game.wait_for(lambda m: m.get("connected") and m.get("control") == "ftms", timeout=15)
            game.pump(0.5)  # the trainer's set-up writes
            # Distinct targets, so that each write and each telemetry text names its command.
            to_trainer = _send_ergs(game, range(100, 100 + erg_count), erg_gap_s, rng)
            game.pump(0.5)
            to_game = _send_ergs(game, range(1000, 1000 + 3 * notify_count, 3), notify_gap_s, rng)
            game.pump(0.6)
        finally:
            game.close()
        log_text = bridge.log()

    connects, writes = trainer_events(log_text)
    erg_to_write_us = [(writes[w] - t) / 1000 for w, t in to_trainer.items() if w in writes]

    first_send = min(to_game.values())
    connected_at = max((c for c in connects if c < first_send), default=None)
    notify_to_frame_ms, write_to_frame_ms = [], []
    for watts in to_game:
        written = writes.get(watts)
        if written is None or connected_at is None:
            continue
        notified = connected_at + math.ceil((written - connected_at) / PERIOD_NS) * PERIOD_NS
        shown = game.first_carrying(watts, written)
        if shown is None:
            continue
        notify_to_frame_ms.append((shown - notified) / 1e6)
        write_to_frame_ms.append((shown - written) / 1e6)
    return {
        "erg_to_write_us": stats.distribution(erg_to_write_us),
        "erg_sent": len(to_trainer),
        "notify_to_frame_ms": stats.distribution(notify_to_frame_ms),
        "write_to_frame_ms": stats.distribution(write_to_frame_ms),
        "notify_sent": len(to_game),
    }
