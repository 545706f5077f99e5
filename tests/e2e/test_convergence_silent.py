"""Failures without a reason the game would see (a Wahoo trainer refusing ERG, a write error, a trainer
that never answers a target): the bridge keeps trying, backed off, and tells the game once after the
third in a row, from the real binary in the virtual world."""

import unittest

from convergence import MARGIN, TOLD_WITHIN, ConvergenceCase, attempts, connected_at, erg, ride
from rush import FTMS, WAHOO, ftms_trainer, wahoo_trainer

NAME = "KICKR CORE 1234"
WAHOO_NAME = "Wahoo KICKR SNAP 5678"


def about(name, target):
    """An error about `target` on trainer `name`, whatever its reason."""
    return lambda e: e.startswith(f"trainer {name}") and target in e


class SilentFailures(ConvergenceCase):
    """Failures without a reason the game would see: reported once after the third in a row, while
    the bridge keeps trying, backed off."""

    def check_told_once(self, trainer, address, name, first_bytes, in_a_row=3):
        async def body(bridge, game):
            connected = await connected_at(bridge, address)
            told = await game.wait_error(about(name, "erg 200 W"), "about erg 200 W",
                                         TOLD_WITHIN + 2 * MARGIN)
            self.within("the game told after connecting", told - connected, TOLD_WITHIN + MARGIN)
            # A few more retries (every 5 s at most) tell nothing new.
            await game.hold(6.0)
            return told, game.errors()

        bridge, (told, errors) = ride([trainer], body, address=address, first=[erg(200)])
        tried = [at for at, value in attempts(bridge, address) if value[:len(first_bytes)] == first_bytes]
        self.assertGreaterEqual(len([at for at in tried if at <= told]), in_a_row, "told before the failures in a row")
        if in_a_row > 1:  # "still trying"
            self.assertGreater(len(tried), len([at for at in tried if at <= told]), "not tried again after telling")
        self.assertEqual(len([e for e in errors if about(name, "erg 200 W")(e)]), 1, errors)

    def test_a_wahoo_trainer_refusing_erg(self):
        # Its failure answer gives no reason: whether it is worth a retry is the bridge's choice.
        self.check_told_once(wahoo_trainer(reject_opcodes=[0x42]), WAHOO, WAHOO_NAME, [0x42], in_a_row=1)

    def test_a_write_error(self):
        self.check_told_once(ftms_trainer(faults={"control_point": {"5": "ATT error: 0x03"}}), FTMS, NAME, [5])

    def test_a_trainer_that_never_answers_a_target(self):
        self.check_told_once(ftms_trainer(unanswered_opcodes=[5]), FTMS, NAME, [5])

    def test_the_games_error_says_cannot_take_and_still_trying(self):
        async def body(bridge, game):
            await game.wait_error(about(NAME, "erg 200 W"), "about erg 200 W", TOLD_WITHIN + 2 * MARGIN)
            return game.errors()

        _, errors = ride([ftms_trainer(faults={"control_point": {"5": "ATT error: 0x03"}})], body, first=[erg(200)])
        told = [e for e in errors if about(NAME, "erg 200 W")(e)]
        self.assertTrue(told[0].startswith(f"trainer {NAME} cannot take erg 200 W: "), told)
        self.assertTrue(told[0].endswith("; still trying"), told)
        self.assertIn("ATT error: 0x03", told[0])


if __name__ == "__main__":
    unittest.main()
