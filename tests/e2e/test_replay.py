"""A ride recorded with --record from a virtual world with control faults, then played back with
SPOKEWIRE_BLE=replay: and the same game messages at the same moments, gives the same telemetry."""

import asyncio
import json
import os
import tempfile
import time
import unittest

import websockets

from bridge import Bridge, is_telemetry, run
from rush import FTMS, World, ftms_trainer

HR = "D0:00:00:00:00:0A"


def read_trace(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def distinct_in_order(texts):
    """Each telemetry text once per run of equal ones: what the game saw, whatever the timing."""
    kept = []
    for text in texts:
        if not kept or kept[-1] != text:
            kept.append(text)
    return kept


async def ride(bridge, messages):
    """Sends each (offset in s, text) at its offset after connecting; gives every telemetry text."""
    texts = []
    async with websockets.connect(bridge.url()) as ws:
        start = time.monotonic()

        async def read():
            async for text in ws:
                if is_telemetry(json.loads(text)):
                    texts.append(text)

        reader = asyncio.get_running_loop().create_task(read())
        for at, text in messages:
            await asyncio.sleep(max(0.0, start + at - time.monotonic()))
            await ws.send(text)
        await asyncio.sleep(max(0.0, start + messages[-1][0] + 4.0 - time.monotonic()))
        reader.cancel()
    return texts


def game_messages(trace):
    """The game's messages of a trace, at their offsets from the game's connection."""
    connected = next(e["ms"] for e in trace if e.get("ev") == "game_connect")
    return [((e["ms"] - connected) / 1000, e["text"]) for e in trace if e.get("ev") == "game_in"]


class RecordAndReplay(unittest.TestCase):
    def test_a_replayed_ride_gives_the_telemetry_of_the_recorded_one(self):
        # Control refused once, answers 300 ms late, control taken away after 5 s, and a
        # heart-rate strap beside it; slow reports so that each value lasts several ticks.
        trainer = ftms_trainer(report_period_ms=1000, refuse_control_times=1, response_latency_ms=300,
                               revoke_control_after_ms=5000, power_w=180)
        strap = {"address": HR, "name": "HRM 1", "services": ["180d"], "model": "hr_strap",
                 "report_period_ms": 1000, "heart_rate_bpm": 140}
        # The bridge connects the trainer on its supervisor's first cycle, 2 s after start-up, in
        # step with the telemetry tick; every other change is put between two ticks, so that no two
        # changes can swap places from one run to the other.
        messages = [(0.05, json.dumps({"t": "connect", "id": FTMS})),
                    (2.6, '{"t":"erg","watts":200}'),
                    (4.6, json.dumps({"t": "sensors", "power": "trainer", "cadence": "auto", "heart_rate": HR})),
                    (5.6, '{"t":"erg","watts":150}'),
                    (7.6, '{"t":"sim","grade":2.5}'),
                    (9.1, '{"t":"bogus"}')]
        with tempfile.TemporaryDirectory() as folder, World(trainer, strap) as world:
            path = os.path.join(folder, "ride.trace")
            with Bridge("--record", path, env=world.env()) as bridge:
                recorded = run(ride(bridge, messages))
            trace = read_trace(path)
            self.assertEqual(trace[0]["format"], "spokewire-trace")
            kinds = {e["ev"] for e in trace[1:]}
            self.assertTrue({"adv", "connect", "discover", "subscribe", "notify", "write", "game_in", "game_out",
                             "telemetry"} <= kinds, kinds)
            self.assertIn({"ms", "ev", "address", "uuid", "hex", "ok", "ack_ms"},
                          [set(e) for e in trace[1:] if e["ev"] == "write"])
            replayed_messages = game_messages(trace)
            self.assertEqual([text for _, text in replayed_messages], [text for _, text in messages])

            env = {"SPOKEWIRE_BLE": "replay:" + path, "SPOKEWIRE_LOG": "info"}
            with Bridge(env=env) as bridge:
                replayed = run(ride(bridge, replayed_messages))
                diverged = bridge.log_count(r"replay diverged")

        recorded, replayed = distinct_in_order(recorded), distinct_in_order(replayed)
        self.assertTrue(any('"connected":true' in t and '"heart_rate":140' in t for t in recorded), recorded)
        self.assertEqual(diverged, 0)
        self.assertEqual(replayed, recorded)


if __name__ == "__main__":
    unittest.main()
