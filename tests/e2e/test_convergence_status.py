"""Trainers that cannot tell the bridge of a reset: one without Fitness Machine Status, one whose status
cannot be subscribed. The bridge rides on without status and writes the wanted target again every
30 s, so a silent reset lasts at most that, from the real binary in the virtual world."""

import time
import unittest

from convergence import MARGIN, SET_UP_WITHIN, ConvergenceCase, connected_at, erg, is_erg, log_line, ride, write_taken
from rush import FTMS, ftms_trainer, log_time, written

REWRITE_EVERY = 30.0  # a trainer without status gets its wanted target again this often


class ResetsWithoutStatus(ConvergenceCase):
    def test_a_silent_reset_lasts_at_most_until_the_target_is_written_again(self):
        async def body(bridge, game):
            reset = log_time(await log_line(bridge, "virtual action: reset", 10))
            before = [at for at, value in written(bridge, FTMS) if is_erg(200)(value) and at < reset]
            self.assertTrue(before, "erg 200 W was written before the reset")
            again = await write_taken(bridge, FTMS, is_erg(200), reset, REWRITE_EVERY + MARGIN)
            self.within("erg 200 W written again after the last write", again - before[-1], REWRITE_EVERY + MARGIN)
            await game.wait_telemetry(lambda m: m["power"] == 200, again, 5, "no power 200 after the reset")

        ride([ftms_trainer(status_characteristic=False, reset_after_ms=2000)], body, first=[erg(200)])


class StatusThatCannotBeSubscribed(ConvergenceCase):
    def test_the_trainer_connects_and_rides_without_status(self):
        async def body(bridge, game):
            connected = await connected_at(bridge, FTMS)
            taken = await write_taken(bridge, FTMS, is_erg(200), connected, SET_UP_WITHIN + MARGIN)
            await game.wait_telemetry(lambda m: m["connected"] and m["power"] == 200, taken, 5, "no power 200")
            # It stays connected: longer than the supervisor's 2 s cycle, twice.
            await game.hold(max(0.0, connected + 5.0 - time.time()))
            return connected

        bridge, connected = ride([ftms_trainer(faults={"subscribe": {"2ADA": "ATT error: 0x0e"}})], body,
                                 first=[erg(200)])
        self.assertEqual(sum(f"virtual connect device={FTMS}" in line for line in list(bridge.lines)), 1,
                         "connected again")


if __name__ == "__main__":
    unittest.main()
