"""A ride recorded with --record from a virtual world with control faults is a regression case of the
trainer control simulator in one command: `control_sim --trace FILE` plays the trace's trainer back
to the control session and every invariant holds."""

import json
import os
import subprocess
import tempfile
import unittest

from bridge import Bridge, run
from rush import FTMS, World, ftms_trainer, play_script

CONTROL_SIM = os.environ.get("SPOKEWIRE_CONTROL_SIM", "control_sim")


class TraceRegression(unittest.TestCase):
    def test_a_recorded_ride_with_control_faults_plays_back_with_every_invariant_held(self):
        # Control refused once, then taken away, the trainer reset, another app's target.
        trainer = ftms_trainer(report_period_ms=1000, refuse_control_times=1, response_latency_ms=200,
                               revoke_control_after_ms=3000, reset_after_ms=8000, external_target_after_ms=9000,
                               external_target_w=250)
        messages = [(0.05, json.dumps({"t": "connect", "id": FTMS})),
                    (2.6, '{"t":"erg","watts":200}'),
                    (5.1, '{"t":"sim","grade":2.5}'),
                    (7.1, '{"t":"rider","weight":80}'),
                    (9.1, '{"t":"erg","watts":230}')]
        with tempfile.TemporaryDirectory() as folder, World(trainer) as world:
            path = os.path.join(folder, "ride.trace")
            with Bridge("--record", path, env=world.env()) as bridge:
                # 5 s after the last message: past the last fault of the world.
                run(play_script(bridge, messages, 5.0))
            played = subprocess.run([CONTROL_SIM, "--trace", path, "--show", "--events", "400"],
                                    capture_output=True, text=True, timeout=60)
        self.assertEqual(played.returncode, 0, played.stdout + played.stderr)
        self.assertIn("every invariant held", played.stdout)
        # The trace's trainer did its faults to the session.
        for seen in ("GAME TOLD refused_control", "trainer status [FF]", "trainer status [01]",
                     "trainer status [08 FA 00]", "game sends Sim { grade_pct: 2.5 }"):
            self.assertIn(seen, played.stdout)


if __name__ == "__main__":
    unittest.main()
