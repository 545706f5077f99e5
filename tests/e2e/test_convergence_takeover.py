"""Another app that keeps changing the trainer's target, and a trainer that echoes its own rounding of
the bridge's target: neither is fought for ever, and the game's own targets go out at once, from the
real binary in the virtual world."""

import time
import unittest

from convergence import MARGIN, ConvergenceCase, connected_at, erg, is_erg, log_line, ride, write_taken
from rush import FTMS, ftms_trainer, log_time, written

NAME = "KICKR CORE 1234"
KEEPS_CHANGING = f"trainer {NAME}: another app keeps changing its target; send a target to take it back"
AT_ONCE = 1.0 + MARGIN / 2  # "at once": the trainer answers at once, the rest is a busy machine


class AnotherAppKeepsChangingTheTarget(ConvergenceCase):
    def test_after_the_third_takeover_the_game_is_told_once_and_its_next_target_goes_out_at_once(self):
        # The other app sets 100 W 2 s after connecting, then every second until 5 s.
        other_app = {"external_target_after_ms": 2000, "external_target_w": 100, "external_target_every_ms": 1000,
                     "external_target_until_ms": 5000}

        async def body(bridge, game):
            first = await log_line(bridge, "virtual action: target power set by another app", 10)
            second = await log_line(bridge, "virtual action: target power set by another app", 5, after=first)
            third = await log_line(bridge, "virtual action: target power set by another app", 5, after=second)
            keeps_changing = lambda e: e == KEEPS_CHANGING  # noqa: E731
            while not game.error_times(keeps_changing) and time.time() < log_time(third) + AT_ONCE + MARGIN:
                await game.hold(0.05)
            # Once the other app has given up (its fourth and last target, 5 s after connecting), the
            # game answers with a target of its own.
            await log_line(bridge, "virtual action: target power set by another app", 5, after=third)
            sent = await game.send(erg(180))
            taken = await write_taken(bridge, FTMS, is_erg(180), sent - 0.01, 5.0 + MARGIN)
            self.within("the game's next target written", taken - sent, AT_ONCE)
            await game.hold(3.0)
            told = (game.error_times(keeps_changing) or [float("inf")])[0]
            self.within("the game told after the third takeover", told - log_time(third), AT_ONCE + MARGIN)
            return told, game.errors()

        bridge, (told, errors) = ride([ftms_trainer(**other_app)], body, first=[erg(250)])
        self.assertEqual(errors.count(KEEPS_CHANGING), 1, errors)
        # Once told, the bridge no longer sets its target back.
        self.assertEqual([at for at, value in written(bridge, FTMS) if is_erg(250)(value) and at > told], [])


class TheTrainersOwnRounding(ConvergenceCase):
    def test_an_echo_rounded_to_the_trainers_step_is_its_reading_of_the_write_not_another_app(self):
        # The trainer holds power in steps of 5 W: 203 W written is 205 W held, and echoed so.
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            taken = await write_taken(bridge, FTMS, is_erg(203), connected, 5.0 + MARGIN)
            await game.wait(lambda: any(c and c.get("erg_watts") == 205 for _, c in game.confirmed()),
                            "no confirmed erg 205 W", 2.0 + MARGIN)
            # Longer than the 5 s at which a target another app set is set back.
            await game.hold(max(0.0, taken + 7.0 - time.time()))
            return game.errors()

        bridge, errors = ride([ftms_trainer(status_echo_step_w=5)], body, first=[erg(203)])
        self.assertEqual(len([value for _, value in written(bridge, FTMS) if is_erg(203)(value)]), 1)
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
