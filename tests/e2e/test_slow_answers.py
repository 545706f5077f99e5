"""Trainers that answer each control request 540 ms after taking it, rushed by the game, from the
real binary: no request is ever sent while one is pending."""

import unittest

from rush import ftms_trainer, wahoo_trainer
from slow_rush_case import GRADES, WATTS, RushCase


class SlowAnswers(unittest.TestCase, RushCase):
    def test_ftms_grades(self):
        self.rush_slow_trainer(ftms_trainer(response_latency_ms=540), "sim", GRADES)

    def test_wahoo_erg_targets(self):
        self.rush_slow_trainer(wahoo_trainer(response_latency_ms=540), "erg", WATTS)
