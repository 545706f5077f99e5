"""Trainers that never answer, report cadence only in Indoor Bike Data, refuse control or lose
the link, from the real binary in the virtual world."""

import asyncio
import json
import time
import unittest

import websockets

from bridge import Bridge, is_telemetry, next_json, run
from rush import FTMS, OTHER_FTMS, TelemetryClock, World, ftms_trainer, log_time


class TrainerThatNeverAnswers(unittest.TestCase):
    def test_commands_fail_in_time_telemetry_keeps_its_tick_and_another_trainer_connects(self):
        stuck = ftms_trainer(write_latency_ms=600000)
        other = ftms_trainer(address=OTHER_FTMS, name="KICKR BIKE 5555")
        with World(stuck, other) as world, Bridge(env=world.env()) as bridge:
            async def scenario():
                async with websockets.connect(bridge.url()) as ws:
                    clock = TelemetryClock(ws)
                    started = time.time()
                    await ws.send(json.dumps({"t": "connect", "id": FTMS}))
                    await asyncio.to_thread(bridge.wait_for_log, r"trainer init failed: write timed out", 12)
                    erg_sent = time.time()
                    await ws.send('{"t":"erg","watts":200}')
                    line = await asyncio.to_thread(
                        bridge.wait_for_log, r"WARN +trainer::ble: trainer command erg 200 W failed: ", 8)
                    self.assertLess(log_time(line) - erg_sent, 5.0 + 3.0)  # the 5 s write deadline
                    connect_sent = time.time()
                    await ws.send(json.dumps({"t": "connect", "id": OTHER_FTMS}))
                    while not any(m["connected"] and m["device"] == "KICKR BIKE 5555" for _, m in clock.frames):
                        # The stuck trainer's pending write may hold the switch for its 5 s deadline,
                        # then the supervisor's 2 s cycle; the rest is a busy machine's margin.
                        self.assertLess(time.time() - connect_sent, 5.0 + 2.0 + 5.0,
                                        "the other trainer's telemetry is late")
                        await asyncio.sleep(0.05)
                    await clock.stop()
                    riding = [at for at, _ in clock.frames if at >= started]
                    self.assertGreater(len(riding), time.time() - started, "telemetry stopped beside the stuck trainer")

            run(scenario())


class CadenceFromIndoorBikeData(unittest.TestCase):
    def test_cadence_holds_between_sparse_reports_and_drops_once_they_stop(self):
        trainer = ftms_trainer(report_period_ms=1000, cadence_rpm=90, silent_after_ms=16000)
        with World(trainer) as world, Bridge(env=world.env()) as bridge:
            async def scenario():
                async with websockets.connect(bridge.url()) as ws:
                    await ws.send(json.dumps({"t": "connect", "id": FTMS}))
                    clock = TelemetryClock(ws)
                    connected = log_time(await asyncio.to_thread(bridge.wait_for_log, r"virtual connect", 8))
                    silent_at = connected + 16.0
                    while time.time() < silent_at + 4.5:
                        await asyncio.sleep(0.1)
                    await clock.stop()
                    return clock.frames, silent_at

            frames, silent_at = run(scenario())
            cadences = [(at, m["cadence"]) for at, m in frames]
            first = next(i for i, (_, c) in enumerate(cadences) if c > 0)
            riding = [c for at, c in cadences[first:] if at < silent_at]
            self.assertGreater(len(riding), 40, "a ride of at least 10 s")
            self.assertNotIn(0.0, riding)
            dropped = next(at for at, c in cadences if at >= silent_at and c == 0.0)
            self.assertLess(dropped - silent_at, 3.0 + 2.0)  # the 3 s staleness, a busy machine's margin

    def test_cycling_power_without_crank_pair_leaves_cadence_to_indoor_bike_data(self):
        trainer = ftms_trainer(with_cycling_power=True, crank_data=False, cadence_rpm=84, power_w=190)
        with World(trainer) as world, Bridge(env=world.env("info")) as bridge:
            async def scenario():
                async with websockets.connect(bridge.url()) as ws:
                    await ws.send(json.dumps({"t": "connect", "id": FTMS}))
                    m = await next_json(ws, lambda m: is_telemetry(m) and m["cadence"] > 0, timeout=8)
                    self.assertEqual((m["cadence"], m["power"]), (84.0, 190))
                    for _ in range(12):  # three seconds: it holds across the 2 s checks
                        m = await next_json(ws, is_telemetry)
                        self.assertEqual(m["cadence"], 84.0)

            run(scenario())


class RefusedControl(unittest.TestCase):
    def test_refusal_is_logged_and_told_to_every_game(self):
        trainer = ftms_trainer(reject_opcodes=[0], reject_result=5)
        with World(trainer) as world, Bridge(env=world.env("info")) as bridge:
            async def scenario():
                async with websockets.connect(bridge.url()) as ws, websockets.connect(bridge.url()) as other:
                    await ws.send(json.dumps({"t": "connect", "id": FTMS}))
                    text = "trainer KICKR CORE 1234 refused control (result 5): another app may be controlling it"
                    for game in (ws, other):
                        m = await next_json(game, lambda m: m.get("t") == "error", timeout=8)
                        self.assertEqual(m["message"], text)

            run(scenario())
            connected = log_time(bridge.wait_for_log(r"trainer connected"))
            rejected = log_time(bridge.wait_for_log(r"WARN +trainer::ble: FTMS command rejected request=0 result=5"))
            # The first set-up write is answered at once; its 5 s deadline bounds it, with a busy machine's margin.
            self.assertLess(rejected - connected, 5.0 + 3.0)


class LostLink(unittest.TestCase):
    def test_lost_link_is_logged_and_the_trainer_reconnected(self):
        trainer = ftms_trainer(drop_after_ms=3000)
        with World(trainer) as world, Bridge("--device", FTMS, env=world.env("info")) as bridge:
            first = bridge.wait_for_log(r"trainer connected", timeout=8)
            bridge.wait_for_log(r"WARN +trainer::ble: trainer connection lost", timeout=8,
                                start=bridge.lines.index(first))
            lost_at = next(i for i, line in enumerate(bridge.lines) if "trainer connection lost" in line)
            bridge.wait_for_log(r"trainer connected", timeout=8, start=lost_at)
