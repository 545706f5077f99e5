"""The check shared by the slow-trainer tests: a game rushes targets at a slow trainer."""

import asyncio
import sys

import websockets

from bridge import Bridge, run
from rush import TelemetryClock, World, connect_trainer, rush, target_of, written

GRADES = [round(i * 0.1, 1) for i in range(1, 81)]  # 0.1 ... 8.0, 20 s at 4 per second
WATTS = list(range(101, 181))


class RushCase:
    """Mixed into a TestCase: one slow trainer, 80 targets at 4 per second."""

    def rush_slow_trainer(self, device, kind, targets, setup_writes=3):
        address = device["address"]
        with World(device) as world, Bridge(env=world.env()) as bridge:
            async def scenario():
                async with websockets.connect(bridge.url()) as ws:
                    await connect_trainer(ws, address, setup_writes, bridge)
                    clock = TelemetryClock(ws)
                    sent = await rush(ws, kind, targets)
                    await asyncio.sleep(2.0)
                    await clock.stop()
                    return sent, clock

            sent, clock = run(scenario())
            first_sent = min(sent.values())
            taken = [(at, target[1]) for at, value in written(bridge, address)
                     if (target := target_of(value)) and target[0] == kind and at >= first_sent]
            values = [value for _, value in taken]
            self.assertTrue(values, "no target reached the trainer")
            self.assertEqual(values, sorted(set(values)), "a target was written after a newer one")
            self.assertEqual(values[-1], targets[-1])
            last_latency = taken[-1][0] - sent[targets[-1]]
            pause = clock.longest_pause(since=first_sent)
            print(f"\n{self.id()}: last target after {last_latency * 1000:.0f} ms, {len(values)} writes "
                  f"for {len(targets)} targets, longest telemetry pause {pause * 1000:.0f} ms", file=sys.stderr)
            # How soon the newest target goes out, and the telemetry pauses, are
            # figures of `make bench` (slow trainers); here: it went out, in order.
            rush_seconds = sent[targets[-1]] - first_sent
            during_rush = [at for at, _ in clock.frames if first_sent <= at <= sent[targets[-1]]]
            self.assertGreater(len(during_rush), rush_seconds, "telemetry stopped while the trainer was slow")
            self.assertEqual(bridge.log_count(r"trainer command dropped"), 0)
            self.assertEqual(bridge.log_count(r"procedure already in progress"), 0)
            self.assertEqual(bridge.log_count(r"trainer command .* failed"), 0)
            return bridge
