"""Bluetooth sensors through the virtual world, from the real binary."""

import os
import unittest

import websockets

from bridge import Bridge, is_telemetry, next_json, run, virtual_env

HERE = os.path.dirname(os.path.abspath(__file__))
ODD_WORLD = os.path.join(HERE, "worlds", "odd-devices.json")


def odd_env():
    return {"SPOKEWIRE_BLE": "virtual:" + ODD_WORLD, "SPOKEWIRE_LOG": "info"}


class HeartRateStraps(unittest.TestCase):
    def test_silent_strap_drops_to_zero_while_connected(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"sensors","heart_rate":"SILENT HRM"}')
                m = await next_json(ws, lambda m: is_telemetry(m) and m["heart_rate"] == 140, timeout=6)
                self.assertEqual(m["sources"]["heart_rate"]["device"], "SILENT HRM")
                m = await next_json(ws, lambda m: is_telemetry(m) and m["heart_rate"] == 0, timeout=6)
                self.assertTrue(m["sources"]["heart_rate"]["connected"])

        with Bridge(env=odd_env()) as bridge:
            run(scenario(bridge))

    def test_dropped_strap_is_reconnected_by_the_manager(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"sensors","heart_rate":"aa:00:00:00:00:04"}')
                await next_json(ws, lambda m: is_telemetry(m) and m["heart_rate"] == 101, timeout=6)
                await next_json(ws, lambda m: is_telemetry(m) and not m["sources"]["heart_rate"]["connected"],
                                timeout=8)
                await next_json(ws, lambda m: is_telemetry(m) and m["heart_rate"] == 101, timeout=8)

        with Bridge(env=odd_env()) as bridge:
            run(scenario(bridge))
            self.assertGreaterEqual(bridge.log_count("sensor connected device=FLAKY HRM"), 2)

    def test_unknown_sensor_reports_not_found_to_every_game(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"sensors","heart_rate":"XYZ"}')
                m = await next_json(ws, lambda m: m.get("t") == "error", timeout=15)
                self.assertEqual(m["message"], "sensor XYZ: device 'XYZ' not found")

        with Bridge(env=odd_env()) as bridge:
            run(scenario(bridge))
            bridge.wait_for_log("sensor XYZ: device 'XYZ' not found")


class FollowingPowerMeter(unittest.TestCase):
    def test_power_matching_against_a_meter_that_reads_low(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"connect","id":"C4:DE:11:22:33:44"}')
                await ws.send('{"t":"erg","watts":200}')
                await ws.send('{"t":"sensors","power":"D0:0D:AA:BB:CC:01"}')
                first = await next_json(ws, lambda m: is_telemetry(m) and m["has_power"] and m["power"] > 0,
                                        timeout=8)
                self.assertEqual(first["sources"]["power"]["device"], "Assioma 01")
                self.assertLess(first["power"], 190)  # 0.9 x 200
                await next_json(ws, lambda m: is_telemetry(m) and m["erg_adjust_w"] > 0, timeout=8)
                await next_json(ws, lambda m: is_telemetry(m) and 195 <= m["power"] <= 205, timeout=20)

        with Bridge(env=virtual_env()) as bridge:
            run(scenario(bridge))


if __name__ == "__main__":
    unittest.main()
