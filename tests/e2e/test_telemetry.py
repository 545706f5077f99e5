"""Telemetry, the simulated trainer and sensors, and power matching, from the real binary."""

import asyncio
import time
import unittest

import websockets

from bridge import Bridge, is_telemetry, next_json, next_text, run

DEFAULT_TELEMETRY = (
    '{"cadence":0.0,"connected":false,"control":"none","device":"","erg_adjust_w":0,"has_power":false,'
    '"heart_rate":0,"power":0,"sources":{"cadence":{"connected":false,"device":"","source":"auto"},'
    '"heart_rate":{"connected":false,"device":"","source":"none"},"power":{"connected":false,"device":"",'
    '"source":"trainer"}},"speed_kmh":null,"t":"telemetry"}'
)


class NoTrainer(unittest.TestCase):
    def test_default_telemetry_text_about_every_250_ms(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await next_text(ws)
                stamps = []
                for _ in range(9):
                    text = await next_text(ws)
                    stamps.append(time.monotonic())
                    self.assertEqual(text, DEFAULT_TELEMETRY)
                mean = (stamps[-1] - stamps[0]) / (len(stamps) - 1)
                self.assertAlmostEqual(mean, 0.25, delta=0.05)

        with Bridge() as bridge:
            run(scenario(bridge))


class SimulatedTrainer(unittest.TestCase):
    def test_erg_and_sim_power(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                first = await next_json(ws, is_telemetry)
                self.assertEqual((first["device"], first["control"], first["connected"]),
                                 ("Simulated trainer", "sim", True))
                await ws.send('{"t":"erg","watts":200}')
                m = await next_json(ws, lambda m: is_telemetry(m) and m["power"] > 0)
                self.assertTrue(194 <= m["power"] <= 206, m)
                self.assertTrue(83.0 <= m["cadence"] < 87.0, m)
                await ws.send('{"t":"sim","grade":2.5}')
                await ws.send('{"t":"sim_power","watts":180}')
                # 180 W with the simulation's 3 % noise stays below 190; 200 W's stays above.
                m = await next_json(ws, lambda m: is_telemetry(m) and 0 < m["power"] < 190)
                self.assertTrue(174 <= m["power"] <= 186, m)

        with Bridge("--sim") as bridge:
            run(scenario(bridge))

    def test_simulated_heart_rate_climbs(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"erg","watts":200}')
                await ws.send('{"t":"sensors","heart_rate":"sim"}')
                first = await next_json(ws, lambda m: is_telemetry(m) and m["heart_rate"] > 0, timeout=8)
                entry = first["sources"]["heart_rate"]
                self.assertEqual((entry["source"], entry["device"], entry["connected"]),
                                 ("sim", "Simulated sensors", True))
                later = await next_json(ws, lambda m: is_telemetry(m) and m["heart_rate"] > first["heart_rate"] + 3)
                self.assertLessEqual(later["heart_rate"], 150)

        with Bridge("--sim") as bridge:
            run(scenario(bridge))
            bridge.wait_for_log(r'sensor sources sources=Sources \{ power: "trainer", cadence: "auto", '
                                r'heart_rate: "sim" \}')


class PowerMatching(unittest.TestCase):
    def test_simulated_meter_pulls_the_trainer_target_and_restores_it(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"erg","watts":200}')
                await ws.send('{"t":"sensors","power":"sim"}')
                raised = await next_json(ws, lambda m: is_telemetry(m) and m["erg_adjust_w"] > 0, timeout=12)
                self.assertEqual(raised["sources"]["power"]["device"], "Simulated sensors")
                # The meter reads about 190 W at first; after a couple of windows it reads near 200 W.
                await next_json(ws, lambda m: is_telemetry(m) and m["erg_adjust_w"] >= 8, timeout=14)
                settled = await next_json(ws, lambda m: is_telemetry(m) and 194 <= m["power"] <= 208, timeout=5)
                self.assertEqual(settled["sources"]["power"]["source"], "sim")
                await ws.send('{"t":"sensors","power":"trainer"}')
                await next_json(ws, lambda m: is_telemetry(m) and m["erg_adjust_w"] == 0
                                and m["sources"]["power"]["source"] == "trainer", timeout=6)

        with Bridge("--sim", env={"SPOKEWIRE_LOG": "info"}) as bridge:
            run(scenario(bridge))


if __name__ == "__main__":
    unittest.main()
