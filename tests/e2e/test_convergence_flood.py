"""A trainer that grants control but answers every target "control not permitted" (0x05): the bridge
asks again, backed off, and everything else goes on as usual, from the real binary in the virtual
world."""

import asyncio
import re
import time
import unittest

import websockets

from convergence import (MARGIN, TOLD_WITHIN, ConvergenceCase, attempts, connected_at, erg, most_in_one_second,
                         ride)
from rush import FTMS, ftms_trainer, log_time

NAME = "KICKR CORE 1234"
WATCHED = 10.0  # seconds of the ride whose rates are counted


class ControlLostOnEveryTarget(ConvergenceCase):
    def test_no_flood_telemetry_keeps_its_tick_another_game_gets_in_and_the_game_is_told(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            await game.hold(WATCHED / 2)
            # A second game's handshake meanwhile.
            began = time.monotonic()
            async with websockets.connect(bridge.url(), open_timeout=30):
                handshake = time.monotonic() - began
            await game.hold(max(0.0, connected + WATCHED - time.time()))
            naming = lambda e: e.startswith(f"trainer {NAME}")  # noqa: E731
            while not game.error_times(naming) and time.time() < connected + TOLD_WITHIN + MARGIN:
                await asyncio.sleep(0.1)
            told = (game.error_times(naming) or [float("inf")])[0]
            frames = [at for at, _ in game.frames(connected)]
            return connected, handshake, told, frames

        bridge, (connected, handshake, told, frames) = ride([ftms_trainer(reject_opcodes=[5], reject_result=5)], body,
                                                    first=[erg(200)])
        window = [at for at, _ in attempts(bridge, FTMS) if connected <= at < connected + WATCHED]
        warnings = [log_time(line) for line in list(bridge.lines) if re.search(r"Z WARN ", line)]
        warnings = [at for at in warnings if connected <= at < connected + WATCHED]
        print(f"\n{self.id()}: control writes {len(window)}, warnings {len(warnings)} in {WATCHED:g} s; "
              f"handshake {handshake:.3f} s; told after {told - connected:.2f} s")
        # Backed off as every repeated failure is: 1, 2, 4, then every 5 s (a loss costs a few writes).
        self.assertLessEqual(most_in_one_second(window), 10, "control writes in one second")
        self.assertLessEqual(len(window), 40, f"control writes in {WATCHED:g} s")
        self.assertLessEqual(most_in_one_second(warnings), 10, "warning lines in one second")
        # Four telemetry texts a second; the longest pause as the watching-game tests allow.
        ticks = [at for at in frames if at < connected + WATCHED]
        self.assertGreaterEqual(len(ticks), 4 * WATCHED * 0.75, "telemetry texts meanwhile")
        self.within("the longest telemetry pause", max(b - a for a, b in zip(ticks, ticks[1:])), 1.0 + MARGIN / 2)
        self.within("a second game's handshake", handshake, 1.0 + MARGIN)
        self.within("the game told after connecting", told - connected, TOLD_WITHIN + MARGIN)
        self.assertFalse(any(f"virtual disconnect device={FTMS}" in line for line in list(bridge.lines)),
                         "the trainer was dropped")


LINKS_WATCHED = 45.0  # seconds of a ride whose link drops every 4 s


class ControlLostOnEveryTargetWhileTheLinkKeepsDropping(ConvergenceCase):
    def test_the_back_off_and_what_the_game_heard_go_on_from_link_to_link(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            await game.hold(LINKS_WATCHED)
            return connected, game.errors()

        trainer = ftms_trainer(reject_opcodes=[5], reject_result=5, drop_after_ms=4000)
        bridge, (connected, errors) = ride([trainer], body, first=[erg(200)])
        links = sum(f"virtual connect device={FTMS}" in line for line in list(bridge.lines))
        window = [at for at, _ in attempts(bridge, FTMS) if connected <= at < connected + LINKS_WATCHED]
        told = [e for e in errors if e.startswith(f"trainer {NAME} cannot take")]
        print(f"\n{self.id()}: {links} links, {len(window)} control writes in {LINKS_WATCHED:g} s; told {told}")
        self.assertGreaterEqual(links, 4, "the link dropped and came back")
        # A new link starts where the last one left off: one attempt every 5 s, not 1, 2, 4 s afresh.
        self.assertLessEqual(len(window), 40, f"control writes in {LINKS_WATCHED:g} s")
        # Once per reason, however many links (a write cut off by a link's end has a reason of its own).
        self.assertIn(f"trainer {NAME} cannot take erg 200 W: control not permitted; still trying", told)
        self.assertEqual(len(told), len(set(told)), "a reason told twice")


if __name__ == "__main__":
    unittest.main()
