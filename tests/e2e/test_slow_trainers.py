"""Trainers that acknowledge each write 540 ms late, rushed by the game, from the real binary."""

import unittest

from rush import ftms_trainer, wahoo_trainer
from slow_rush_case import GRADES, WATTS, RushCase


class SlowAcknowledgements(unittest.TestCase, RushCase):
    def test_ftms_grades(self):
        self.rush_slow_trainer(ftms_trainer(write_latency_ms=540), "sim", GRADES)

    def test_ftms_erg_targets(self):
        self.rush_slow_trainer(ftms_trainer(write_latency_ms=540), "erg", WATTS)

    def test_wahoo_grades(self):
        self.rush_slow_trainer(wahoo_trainer(write_latency_ms=540), "sim", GRADES)
