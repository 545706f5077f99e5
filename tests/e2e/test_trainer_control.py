"""The trainer holds what the game asked for through refused, revoked, late and overridden control, and
the game hears when it cannot, from the real binary in the virtual world (worlds/trainer-control.json).

Every deadline asserted here is one the bridge promises; the instants come from the bridge's own log
lines where both ends are the bridge's, so a slow machine delays both alike."""

import asyncio
import json
import os
import sys
import time
import unittest

import websockets

from bridge import Bridge, is_telemetry, run
from rush import TelemetryClock, log_time, target_of, written

HERE = os.path.dirname(os.path.abspath(__file__))
WORLD = os.path.join(HERE, "worlds", "trainer-control.json")

LATE_GRANT = "C4:DE:21:00:00:01"
REFUSING = "C4:DE:21:00:00:02"
REVOKING = "C4:DE:21:00:00:03"
RESETTING = "C4:DE:21:00:00:04"
SHARED = "C4:DE:21:00:00:05"
CAPPED = "C4:DE:21:00:00:06"
SIM_ONLY = "C4:DE:21:00:00:07"
REJECTING = "C4:DE:21:00:00:08"
FALLING_SILENT = "C4:DE:21:00:00:09"
UNANSWERING = "C4:DE:21:00:00:0A"
REFUSING_WAHOO = "E8:FE:21:00:00:0B"
FALLING_SILENT_WAHOO = "E8:FE:21:00:00:0C"

SILENT_AFTER = 5.0  # the silent trainers' silent_after_ms


def erg(watts):
    return json.dumps({"t": "erg", "watts": watts})


def grade(percent):
    return json.dumps({"t": "sim", "grade": percent})


def is_erg(watts):
    return lambda value: target_of(value) == ("erg", watts)


def is_grade(percent):
    return lambda value: target_of(value) == ("sim", percent)


class Game(TelemetryClock):
    """One game on the bridge: it also keeps every other message it receives."""

    def __init__(self, ws):
        self.ws = ws
        self.messages = []  # (wall-clock instant, message), telemetry too
        super().__init__(ws)

    async def _read(self, ws):
        async for text in ws:
            message = json.loads(text)
            self.messages.append((time.time(), message))
            if is_telemetry(message):
                self.frames.append((time.time(), message))

    async def send(self, message):
        """Sends one message; gives the wall-clock instant just before it went."""
        sent = time.time()
        await self.ws.send(message)
        return sent

    def errors(self):
        return [m["message"] for _, m in self.messages if m.get("t") == "error"]

    async def wait_error(self, text, timeout):
        await self._wait(lambda: any(text in e for e in self.errors()), f"no error containing {text!r}", timeout)

    async def wait_telemetry(self, holds, since, timeout):
        """The instant of the first telemetry from `since` on for which `holds` is true."""
        found = []

        def seen():
            found[:] = [at for at, m in self.frames if at >= since and holds(m)][:1]
            return bool(found)

        await self._wait(seen, "no such telemetry", timeout)
        return found[0]

    async def _wait(self, done, failure, timeout):
        deadline = time.monotonic() + timeout
        while not done():
            if time.monotonic() > deadline:
                raise AssertionError(f"{failure} within {timeout} s; errors: {self.errors()}")
            await asyncio.sleep(0.05)


def ride(address, body):
    """A bridge in the world and a game on it that asks for the trainer at `address`, then runs
    `body(bridge, game)`; gives the bridge, stopped, with its log, and what `body` gave."""
    with Bridge(env={"SPOKEWIRE_BLE": "virtual:" + WORLD, "SPOKEWIRE_LOG": "info,trainer::virtual=debug"}) as bridge:
        async def scenario():
            async with websockets.connect(bridge.url()) as ws:
                game = Game(ws)
                try:
                    await game.send(json.dumps({"t": "connect", "id": address}))
                    return await body(bridge, game)
                finally:
                    await game.stop()

        result = run(scenario())
    return bridge, result


async def once_connected(bridge, game, message):
    """Sends `message` once the trainer is connected; gives the instant it went."""
    await log_line(bridge, r"trainer connected", 10)
    return await game.send(message)


async def write_taken(bridge, address, wanted, since, timeout):
    """The instant the trainer took the first write from `since` on that `wanted` accepts."""
    deadline = time.monotonic() + timeout
    while True:
        for at, value in written(bridge, address):
            if at >= since and wanted(value):
                return at
        if time.monotonic() > deadline:
            raise AssertionError(f"no such write to {address} within {timeout} s; log:\n" + "\n".join(bridge.lines))
        await asyncio.sleep(0.05)


async def log_line(bridge, pattern, timeout, after=None):
    """The first log line matching `pattern`, after the line `after` if given."""
    start = bridge.lines.index(after) + 1 if after else 0
    return await asyncio.to_thread(bridge.wait_for_log, pattern, timeout, start)


async def set_back_after(bridge, action, warning, address, wanted):
    """Waits for the trainer's own `action` and the bridge's `warning` after it; gives how long after
    the action the trainer took the write `wanted` accepts."""
    acted = await log_line(bridge, "virtual action: " + action, 20)
    await log_line(bridge, warning, 10, after=acted)
    taken = await write_taken(bridge, address, wanted, log_time(acted), 10)
    return taken - log_time(acted)


class DeadlineCase(unittest.TestCase):
    def within(self, what, seconds, deadline):
        """Asserts one of the bridge's deadlines, and shows how much of it was used."""
        print(f"\n{self.id()}: {what}: {seconds:.2f} s (deadline {deadline} s)", file=sys.stderr)
        self.assertLess(seconds, deadline, what)


class ControlIsRegained(DeadlineCase):
    def test_a_grant_later_than_the_answer_time_still_counts_and_the_target_follows(self):
        async def body(bridge, game):
            sent = await once_connected(bridge, game, erg(200))
            taken = await write_taken(bridge, LATE_GRANT, is_erg(200), sent - 0.01, 20)
            self.within("erg 200 W written after it was sent", taken - sent, 12.0)
            await game.wait_telemetry(lambda m: 180 <= m["power"] <= 220, sent, 20)

        ride(LATE_GRANT, body)

    def test_refused_control_is_asked_for_again_and_the_target_written(self):
        # The Wahoo protocol has no result that says why: the game need not hear of it.
        for address, watts, told in ((REFUSING, 200, True), (REFUSING_WAHOO, 180, False)):
            with self.subTest(address=address):
                async def body(bridge, game):
                    sent = await once_connected(bridge, game, erg(watts))
                    taken = await write_taken(bridge, address, is_erg(watts), sent - 0.01, 20)
                    self.within(f"erg {watts} W written after it was sent", taken - sent, 15.0)
                    if told:
                        await game.wait_error("refused control", 5)

                ride(address, body)

    def test_control_taken_away_is_asked_for_again_then_the_target_written_again(self):
        async def body(bridge, game):
            await game.send(erg(180))
            revoked = await log_line(bridge, r"virtual action: control revoked", 20)
            await log_line(bridge, r"WARN .*trainer control lost: asking again", 10, after=revoked)
            asked = await write_taken(bridge, REVOKING, lambda v: v == [0], log_time(revoked), 10)
            taken = await write_taken(bridge, REVOKING, is_erg(180), asked, 10)
            self.within("erg 180 W written again after the revocation", taken - log_time(revoked), 8.0)

        ride(REVOKING, body)

    def test_a_trainer_that_resets_is_set_up_again_with_the_grade(self):
        async def body(bridge, game):
            await game.send(grade(3))
            after = await set_back_after(bridge, "reset", r"trainer reset: setting it up again", RESETTING,
                                         is_grade(3.0))
            self.within("grade written again after the reset", after, 8.0)

        ride(RESETTING, body)

    def test_a_target_set_once_by_another_app_is_set_back_without_troubling_the_game(self):
        async def body(bridge, game):
            await game.send(erg(250))
            after = await set_back_after(bridge, "target power set by another app",
                                         r"WARN .*trainer target changed by another app: setting it back", SHARED,
                                         is_erg(250))
            self.within("erg 250 W written again after the other app's", after, 6.0)
            # The game hears only of an app that keeps taking the trainer.
            await game.wait_telemetry(lambda m: 230 <= m["power"] <= 270, time.time(), 10)
            self.assertEqual(game.errors(), [])

        ride(SHARED, body)


class TargetsTheTrainerCannotTake(DeadlineCase):
    def test_erg_beyond_the_power_range_is_clamped_and_rounded_to_its_step(self):
        async def body(bridge, game):
            sent = await once_connected(bridge, game, erg(3000))
            await write_taken(bridge, CAPPED, lambda v: v == [5, 208, 7], sent - 0.01, 10)
            await log_line(bridge, r"WARN .*erg 3000 W is outside the trainer's 0\.\.2000 W: set 2000 W", 5)
            sent = await game.send(erg(1003))
            await write_taken(bridge, CAPPED, is_erg(1005), sent - 0.01, 10)

        bridge, _ = ride(CAPPED, body)
        self.assertNotIn([5, 184, 11], [value for _, value in written(bridge, CAPPED)])

    def test_erg_on_a_trainer_without_power_targets_is_not_written_and_the_game_told(self):
        async def body(bridge, game):
            await once_connected(bridge, game, erg(200))
            await game.wait_error("trainer SIM ONLY TRAINER does not support erg", 10)
            # A grade still goes through, after anything the erg could have queued.
            sent = await game.send(grade(2))
            await write_taken(bridge, SIM_ONLY, is_grade(2.0), sent - 0.01, 10)

        bridge, _ = ride(SIM_ONLY, body)
        self.assertEqual([v for _, v in written(bridge, SIM_ONLY) if v[:1] == [5]], [])

    def test_a_rejected_target_is_told_once_and_not_retried_until_the_mode_changes(self):
        rejection = "trainer REJECTING TRAINER rejected erg 200 W (result 3)"

        async def body(bridge, game):
            sent = await once_connected(bridge, game, erg(200))
            first = await write_taken(bridge, REJECTING, is_erg(200), sent - 0.01, 10)
            await game.wait_error(rejection, 5)
            # Longer than every retry delay of control (1, 2 and 4 s).
            while time.time() < first + 8.0:
                await asyncio.sleep(0.1)
            sent = await game.send(erg(210))
            await write_taken(bridge, REJECTING, is_erg(210), sent - 0.01, 10)
            return game.errors()

        bridge, errors = ride(REJECTING, body)
        self.assertEqual(errors.count(rejection), 1)
        self.assertEqual(len([v for _, v in written(bridge, REJECTING) if is_erg(200)(v)]), 1)


class SilentAndStuckTrainers(DeadlineCase):
    def test_a_silent_trainer_reads_zero_then_is_reconnected(self):
        for address, watts in ((FALLING_SILENT, 230), (FALLING_SILENT_WAHOO, 180)):
            with self.subTest(address=address):
                async def body(bridge, game):
                    await game.send(erg(watts))
                    connected = await log_line(bridge, rf"virtual connect device={address}", 10)
                    silent_at = log_time(connected) + SILENT_AFTER
                    await game.wait_telemetry(lambda m: m["power"] == watts, 0, SILENT_AFTER + 5)
                    stale = await game.wait_telemetry(lambda m: m["power"] == 0 and m["speed_kmh"] is None,
                                                      silent_at, 10)
                    # The 3 s and 10 s silences the bridge promises, each with the margin a
                    # sanitizer build on a busy small machine needs; the figures used are printed.
                    self.within("power 0 after the silence", stale - silent_at, 3.0 + 2.0)
                    again = await log_line(bridge, rf"virtual connect device={address}", 20, after=connected)
                    self.within("connected again after the silence", log_time(again) - silent_at, 10.0 + 3.0)

                ride(address, body)

    def test_a_trainer_that_never_acknowledges_is_disconnected_and_connected_again(self):
        async def body(bridge, game):
            first = await log_line(bridge, rf"virtual connect device={UNANSWERING}", 10)
            ended = await log_line(bridge, rf"virtual disconnect device={UNANSWERING}", 45, after=first)
            again = await log_line(bridge, rf"virtual connect device={UNANSWERING}", 45, after=ended)
            self.within("connected again after the first connect", log_time(again) - log_time(first), 40.0)

        ride(UNANSWERING, body)


if __name__ == "__main__":
    unittest.main()
