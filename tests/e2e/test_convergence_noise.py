"""No noise and no wrong figures: the start-up mode the game never asked for is applied quietly,
`confirmed` is what the trainer took, a target the trainer holds is not written again, and a rider
weight no rider has goes nowhere, from the real binary in the virtual world."""

import struct
import time
import unittest

from convergence import MARGIN, SET_UP_WITHIN, ConvergenceCase, connected_at, erg, is_erg, ride, write_taken
from rush import FTMS, WAHOO, ftms_trainer, wahoo_trainer, written


class TheStartUpModeIsAppliedQuietly(ConvergenceCase):
    def test_no_error_for_the_start_up_grade_the_game_never_asked_for(self):
        for what, trainer in (("a power-only trainer", ftms_trainer(features=["power"])),
                              ("a trainer refusing simulation", ftms_trainer(reject_opcodes=[17], reject_result=3))):
            with self.subTest(trainer=what):
                async def body(bridge, game):
                    connected = await connected_at(bridge, FTMS)
                    # Its set-up answered at once, and the first retry (1 s) too.
                    await game.hold(max(0.0, connected + 3.0 - time.time()))
                    quiet = game.errors()
                    sent = await game.send(erg(200))
                    await write_taken(bridge, FTMS, is_erg(200), sent - 0.01, SET_UP_WITHIN + MARGIN)
                    return quiet

                _, errors = ride([trainer], body)
                self.assertEqual(errors, [])


class ConfirmedIsWhatTheTrainerTook(ConvergenceCase):
    def test_a_target_beyond_the_power_range_is_confirmed_as_fitted(self):
        async def body(bridge, game):
            await game.wait(lambda: any(c and c.get("erg_watts") == 2000 for _, c in game.confirmed()),
                            "no confirmed erg 2000 W", 10 + MARGIN)
            return game.confirmed()

        _, confirmed = ride([ftms_trainer(power_range=[0, 2000, 5])], body, first=[erg(2500)])
        self.assertEqual([c for _, c in confirmed if c and c.get("erg_watts") == 2500], [])


class ATargetHeldIsNotWrittenAgain(ConvergenceCase):
    def test_twenty_identical_ergs_in_five_seconds_give_one_write(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            first = await write_taken(bridge, FTMS, is_erg(200), connected, SET_UP_WITHIN + MARGIN)
            await game.wait_telemetry(lambda m: m["power"] == 200, first, 5, "no power 200")
            for _ in range(20):
                await game.send(erg(200))
                await game.hold(0.25)
            await game.hold(1.0)

        bridge, _ = ride([ftms_trainer()], body, first=[erg(200)])
        self.assertEqual(len([value for _, value in written(bridge, FTMS) if is_erg(200)(value)]), 1)


class RiderWeightNoRiderHas(ConvergenceCase):
    def test_goes_nowhere_and_the_game_is_told_which_weight_is_kept(self):
        # A Wahoo trainer that simulates (the start-up grade) takes a new weight at once, with its
        # simulation settings (0x43, the weight in 0.01 kg).
        async def body(bridge, game):
            connected = await connected_at(bridge, WAHOO, 10)
            await write_taken(bridge, WAHOO, lambda v: v[:1] == [0x43], connected, SET_UP_WITHIN + MARGIN)
            for weight in (0, -70, 1e39):
                await game.send({"t": "rider", "weight": weight})
            await game.wait(lambda: len(game.errors()) >= 3, "three errors", 5)
            sent = await game.send({"t": "rider", "weight": 72.5})
            await write_taken(bridge, WAHOO, lambda v: v[:1] == [0x43], sent - 0.01, SET_UP_WITHIN + MARGIN)
            await game.hold(0.5)
            return game.errors(), game.states()

        bridge, (errors, states) = ride([wahoo_trainer()], body, address=WAHOO)
        self.assertEqual(errors, [f"rider weight {w} kg is outside 20..300 kg: keeping 85.0 kg"
                                  for w in ("0.0", "-70.0", "inf")])
        weights = [struct.unpack_from("<H", bytes(v), 1)[0] for _, v in written(bridge, WAHOO) if v[:1] == [0x43]]
        self.assertEqual(weights, [8500, 7250], "the Wahoo trainer's weights, in 0.01 kg")
        self.assertEqual({m["weight_kg"] for _, m in states}, {85.0, 72.5})


if __name__ == "__main__":
    unittest.main()
