"""A trainer that refuses Start, or resets or takes control away while an answer is owed, still ends up
holding the game's target, from the real binary in the virtual world."""

import unittest

from convergence import (MARGIN, SET_UP_WITHIN, TOLD_WITHIN, ConvergenceCase, connected_at, erg, is_erg, log_line,
                         most_in_one_second, attempts, ride, write_taken)
from rush import FTMS, ftms_trainer, log_time, written

NAME = "KICKR CORE 1234"
START = [7]
REQUEST_CONTROL = [0]


class StartRefused(ConvergenceCase):
    def test_start_answered_not_supported_counts_as_started_and_the_target_follows(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            taken = await write_taken(bridge, FTMS, is_erg(200), connected, SET_UP_WITHIN + MARGIN)
            self.within("erg 200 W written after connecting", taken - connected, SET_UP_WITHIN + MARGIN)
            await game.wait_telemetry(lambda m: m["power"] == 200, taken, 5, "no power 200")

        ride([ftms_trainer(reject_opcodes=[7], reject_result=2)], body, first=[erg(200)])

    def test_start_answered_control_not_permitted_asks_for_control_again_then_the_target_follows(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            # Two refusals, each backed off (1 s, 2 s), then the set-up as usual.
            taken = await write_taken(bridge, FTMS, is_erg(200), connected, 3.0 + SET_UP_WITHIN + MARGIN)
            self.within("erg 200 W written after connecting", taken - connected, 3.0 + SET_UP_WITHIN + MARGIN)
            await game.wait_telemetry(lambda m: m["power"] == 200, taken, 5, "no power 200")

        bridge, _ = ride([ftms_trainer(reject_opcodes=[7], reject_result=5, reject_first_times=2)], body,
                         first=[erg(200)])
        sequence = [value for _, value in written(bridge, FTMS) if value in (START, REQUEST_CONTROL)]
        starts = [i for i, value in enumerate(sequence) if value == START]
        self.assertGreaterEqual(len(starts), 3, sequence)
        for earlier, later in zip(starts, starts[1:]):
            self.assertIn(REQUEST_CONTROL, sequence[earlier + 1:later], "Start sent again without asking for control")

    def test_start_never_permitted_is_told_to_the_game_and_backed_off(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            told = await game.wait_error(lambda e: e.startswith(f"trainer {NAME}"), f"naming trainer {NAME}",
                                         TOLD_WITHIN + MARGIN)
            self.within("the game told after connecting", told - connected, TOLD_WITHIN + MARGIN)
            await game.hold(3.0)

        bridge, _ = ride([ftms_trainer(reject_opcodes=[7], reject_result=5)], body, first=[erg(200)])
        tried = [at for at, _ in attempts(bridge, FTMS)]
        # Backed off: 1, 2, 4, then every 5 s; never a burst.
        self.assertLessEqual(most_in_one_second(tried), 10, "control writes in one second")


class AnswerOwedAcrossAReset(ConvergenceCase):
    """The trainer answers each request 540 ms late and, 1.3 s after connecting (inside an answer
    window of the set-up), resets or takes control away: the answer that then comes counts for
    nothing, and the set-up runs again."""

    def test_the_target_is_written_again_after_the_trainer_acted(self):
        for fault, action in (({"reset_after_ms": 1300}, "reset"),
                              ({"revoke_control_after_ms": 700}, "control revoked")):
            with self.subTest(action=action):
                async def body(bridge, game):
                    acted = await log_line(bridge, f"virtual action: {action}", 10)
                    again = await write_taken(bridge, FTMS, is_erg(200), log_time(acted), 10 + MARGIN)
                    # Control, Start and the target again, each answered 540 ms late, after the
                    # retry back-off of the step that failed.
                    self.within("erg 200 W written again after the trainer acted", again - log_time(acted),
                                10 + MARGIN)
                    held = await game.wait_telemetry(lambda m: m["power"] == 200, again, 5, "no power 200")
                    # And it stays held.
                    await game.hold(2.0)
                    self.assertEqual({m["power"] for _, m in game.frames(held + 0.6)}, {200})

                ride([ftms_trainer(response_latency_ms=540, **fault)], body, first=[erg(200)])


if __name__ == "__main__":
    unittest.main()
