"""A ride recorded with --record from a virtual world with control faults is a regression case of the
trainer control simulator in one command: `control_sim --trace FILE` plays the trace's trainer back
to the control session and every invariant holds."""

import asyncio
import json
import os
import subprocess
import tempfile
import time
import unittest

import websockets

from bridge import Bridge, run
from rush import FTMS, World, ftms_trainer

CONTROL_SIM = os.environ.get("SPOKEWIRE_CONTROL_SIM", "control_sim")


async def ride(bridge, messages):
    """Sends each (offset in s, text) at its offset after connecting, then waits 5 s, past the last fault of the world."""
    async with websockets.connect(bridge.url()) as ws:
        start = time.monotonic()

        async def read():
            async for _ in ws:
                pass

        reader = asyncio.get_running_loop().create_task(read())
        for at, text in messages:
            await asyncio.sleep(max(0.0, start + at - time.monotonic()))
            await ws.send(text)
        await asyncio.sleep(max(0.0, start + messages[-1][0] + 5.0 - time.monotonic()))
        reader.cancel()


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
                run(ride(bridge, messages))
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
