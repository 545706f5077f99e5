"""A game on the bridge beside a trainer that makes control hard, for the cases in which the trainer
must end up holding what the game asked, or the game must hear why not.

The evidence is the trainer's side wherever it can be: the virtual trainer's own log of every write it
took or refused (its clock is the machine's, as the game's is), the power it reports in ERG (its
target), the `state` message's `confirmed`, and the errors the game receives. Deadlines are those the
bridge promises, with a margin that a sanitizer build on a loaded 2-core machine meets."""

import asyncio
import json
import re
import sys
import time
import unittest

import websockets

from bridge import Bridge, SANITIZED, is_telemetry, run
from rush import FTMS, World, log_time, target_of, written

# What a busy machine (and a sanitizer build) may add to any deadline of the bridge.
MARGIN = 8.0 if SANITIZED else 5.0
# Every failure that keeps the trainer from the wanted target reaches the game within this.
TOLD_WITHIN = 15.0
# Set-up after connecting: control, start and the target, each answered at once.
SET_UP_WITHIN = 5.0

CONTROL_POINTS = ("00002ad9-", "a026e005-")  # FTMS, Wahoo


def erg(watts):
    return {"t": "erg", "watts": watts}


def grade(percent):
    return {"t": "sim", "grade": percent}


def is_erg(watts):
    return lambda value: target_of(value) == ("erg", watts)


def attempts(bridge, address):
    """(instant, bytes) of every control-point write that reached the trainer, taken or refused."""
    found = []
    pattern = re.compile(rf"virtual write(?: refused: .*?)? device={re.escape(address)} uuid=(\S+) value=\[([^\]]*)\]")
    for line in list(bridge.lines):
        match = pattern.search(line)
        if match and match.group(1).startswith(CONTROL_POINTS):
            value = match.group(2)
            found.append((log_time(line), [int(b) for b in value.split(",")] if value else []))
    return found


def most_in_one_second(instants):
    """The most instants that fall in any one second."""
    instants = sorted(instants)
    most, first = 0, 0
    for last, at in enumerate(instants):
        while at - instants[first] >= 1.0:
            first += 1
        most = max(most, last - first + 1)
    return most


class Game:
    """One game on the bridge: every message it receives, with the instant it came."""

    def __init__(self, ws):
        self.ws = ws
        self.messages = []  # (wall-clock instant, message)
        self._task = asyncio.get_running_loop().create_task(self._read())

    async def _read(self):
        async for text in self.ws:
            self.messages.append((time.time(), json.loads(text)))

    async def send(self, message):
        """Sends one message; gives the wall-clock instant just before it went."""
        sent = time.time()
        await self.ws.send(json.dumps(message))
        return sent

    def frames(self, since=0.0):
        return [(at, m) for at, m in self.messages if is_telemetry(m) and at >= since]

    def states(self):
        return [(at, m) for at, m in self.messages if m.get("t") == "state"]

    def confirmed(self):
        """Every `confirmed` of the running trainer the states carried, with its instant."""
        return [(at, m["trainer"]["confirmed"]) for at, m in self.states() if m.get("trainer")]

    def errors(self, since=0.0):
        return [m["message"] for at, m in self.messages if m.get("t") == "error" and at >= since]

    def error_times(self, holds):
        return [at for at, m in self.messages if m.get("t") == "error" and holds(m["message"])]

    async def wait(self, done, failure, timeout):
        deadline = time.monotonic() + timeout
        while not done():
            if time.monotonic() > deadline:
                raise AssertionError(f"{failure} within {timeout:.1f} s; errors: {self.errors()}")
            await asyncio.sleep(0.05)

    async def wait_error(self, holds, what, timeout):
        """The instant of the first error for which `holds` is true."""
        await self.wait(lambda: self.error_times(holds), f"no error {what}", timeout)
        return self.error_times(holds)[0]

    async def wait_telemetry(self, holds, since, timeout, what="no such telemetry"):
        """The instant of the first telemetry from `since` on for which `holds` is true."""
        def found():
            return [at for at, m in self.frames(since) if holds(m)]

        await self.wait(found, what, timeout)
        return found()[0]

    async def hold(self, seconds):
        """Keeps reading for `seconds`."""
        await asyncio.sleep(seconds)

    async def stop(self):
        self._task.cancel()
        try:
            await self._task
        except (asyncio.CancelledError, websockets.ConnectionClosed):
            pass


def ride(devices, body, address=FTMS, first=(), log="info,trainer::virtual=debug"):
    """A bridge in a world of `devices` and a game on it that watches the state, sends `first` and asks
    for the trainer at `address`, then runs `body(bridge, game)`; gives the bridge, stopped, with its
    log, and what `body` gave."""
    with World(*devices) as world, Bridge(env=world.env(log)) as bridge:
        async def scenario():
            async with websockets.connect(bridge.url(), max_size=None) as ws:
                game = Game(ws)
                try:
                    await game.send({"t": "watch_state"})
                    for message in first:
                        await game.send(message)
                    await game.send({"t": "connect", "id": address})
                    return await body(bridge, game)
                finally:
                    await game.stop()

        result = run(scenario())
    return bridge, result


async def log_line(bridge, pattern, timeout, after=None):
    """The first log line matching `pattern`, after the line `after` if given."""
    start = bridge.lines.index(after) + 1 if after else 0
    return await asyncio.to_thread(bridge.wait_for_log, pattern, timeout, start)


async def connected_at(bridge, address, timeout=10.0):
    """The instant the trainer's link came up."""
    return log_time(await log_line(bridge, rf"virtual connect device={re.escape(address)}", timeout))


async def write_taken(bridge, address, wanted, since, timeout):
    """The instant the trainer took the first write from `since` on that `wanted` accepts."""
    deadline = time.monotonic() + timeout
    while True:
        for at, value in written(bridge, address):
            if at >= since and wanted(value):
                return at
        if time.monotonic() > deadline:
            raise AssertionError(f"no such write to {address} within {timeout:.1f} s; writes: "
                                 f"{[v for _, v in written(bridge, address)][-40:]}")
        await asyncio.sleep(0.05)


class ConvergenceCase(unittest.TestCase):
    def within(self, what, seconds, deadline):
        """Asserts one of the bridge's deadlines, and shows how much of it was used."""
        print(f"\n{self.id()}: {what}: {seconds:.2f} s (deadline {deadline:.1f} s)", file=sys.stderr)
        self.assertLess(seconds, deadline, what)
