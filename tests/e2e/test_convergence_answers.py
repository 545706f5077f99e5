"""Answers that come late, fail once or repeat for a target asked again: each is credited to the write
that caused it, a failure is tried again, and a rejection the game has not heard of for this request
reaches it, from the real binary in the virtual world."""

import unittest

from convergence import MARGIN, TOLD_WITHIN, ConvergenceCase, connected_at, erg, is_erg, ride, write_taken
from rush import FTMS, ftms_trainer, written

NAME = "KICKR CORE 1234"
# An FTMS trainer without its Supported Power Range: the bridge cannot know it takes 0..250 W only.
HIDDEN_RANGE = {"power_range": [0, 250, 1], "characteristics": ["2AD2", "2AD9", "2ACC", "2ADA"]}
LATE_MS = 3500  # later than the bridge waits for an answer (3 s)


def about(name, target):
    """An error about `target` on trainer `name`, whatever its reason."""
    return lambda e: e.startswith(f"trainer {name}") and target in e


class LateAnswers(ConvergenceCase):
    def test_a_late_answer_is_credited_to_its_own_write_not_to_the_next_target(self):
        # ERG 200 is answered (success) 3.5 s late; meanwhile the game asks for 300 W, which the
        # trainer then answers "invalid parameter", late too.
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            await write_taken(bridge, FTMS, is_erg(200), connected, 10)
            sent = await game.send(erg(300))
            told = await game.wait_error(about(NAME, "erg 300 W"), "about erg 300 W",
                                         2 * LATE_MS / 1000 + TOLD_WITHIN + MARGIN)
            self.within("the game told of erg 300 W", told - sent, 2 * LATE_MS / 1000 + TOLD_WITHIN + MARGIN)
            await game.hold(1.0)
            return game.confirmed()

        bridge, confirmed = ride([ftms_trainer(late_answer_opcodes=[5], late_answer_ms=LATE_MS, **HIDDEN_RANGE)],
                                 body, first=[erg(200)])
        # The trainer never held 300 W, so it was never confirmed.
        self.assertEqual([c for _, c in confirmed if c and c.get("erg_watts") == 300], [],
                         f"writes: {[v for _, v in written(bridge, FTMS)]}")


class RetriedAndReportedAgain(ConvergenceCase):
    def test_operation_failed_once_is_tried_again(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            held = await game.wait_telemetry(lambda m: m["power"] == 200, connected, 1.0 + 5.0 + MARGIN,
                                             "no power 200")
            self.within("power 200 after connecting", held - connected, 1.0 + 5.0 + MARGIN)
            return game.errors()

        bridge, errors = ride([ftms_trainer(reject_opcodes=[5], reject_result=4, reject_first_times=1)], body,
                              first=[erg(200)])
        self.assertEqual(len([v for _, v in written(bridge, FTMS) if is_erg(200)(v)]), 2)
        self.assertEqual([e for e in errors if "erg 200 W" in e], [], "one failure is not worth telling")

    def test_a_target_rejected_again_after_another_is_reported_again(self):
        # A-B-A, as power matching produces: 300 W is refused (beyond the trainer's range), 200 W
        # taken, then 300 W asked and refused again, which is the game's news again.
        async def body(bridge, game):
            await connected_at(bridge, FTMS)
            sent = await game.send(erg(300))
            await game.wait_error(about(NAME, "erg 300 W"), "about erg 300 W", TOLD_WITHIN + MARGIN)
            sent = await game.send(erg(200))
            await game.wait_telemetry(lambda m: m["power"] == 200, sent, 5 + MARGIN, "no power 200")
            sent = await game.send(erg(300))
            await game.wait(lambda: len(game.error_times(about(NAME, "erg 300 W"))) >= 2,
                            "a second error about erg 300 W", TOLD_WITHIN + MARGIN)
            self.within("erg 300 W told again", game.error_times(about(NAME, "erg 300 W"))[-1] - sent,
                        TOLD_WITHIN + MARGIN)

        ride([ftms_trainer(**HIDDEN_RANGE)], body)


if __name__ == "__main__":
    unittest.main()
