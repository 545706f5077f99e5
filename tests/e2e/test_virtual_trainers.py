"""Bluetooth trainers driven through the virtual world, from the real binary."""

import os
import re
import unittest

import websockets

from bridge import Bridge, is_telemetry, next_json, run, virtual_env

HERE = os.path.dirname(os.path.abspath(__file__))
ODD_WORLD = os.path.join(HERE, "worlds", "odd-devices.json")


def odd_env(log="info"):
    return {"SPOKEWIRE_BLE": "virtual:" + ODD_WORLD, "SPOKEWIRE_LOG": log}


def writes_to(bridge, address):
    """The byte lists the bridge wrote to one virtual device, in order."""
    found = []
    for line in list(bridge.lines):
        if f"virtual write device={address} " in line:
            found.append(re.search(r"value=(\[[^\]]*\])", line).group(1))
    return found


class FtmsTrainer(unittest.TestCase):
    def test_connect_set_up_writes_and_erg(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"connect","id":"C4:DE:11:22:33:44"}')
                m = await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=6)
                self.assertEqual((m["device"], m["control"]), ("KICKR CORE 1234", "ftms"))
                await ws.send('{"t":"erg","watts":200}')
                await next_json(ws, lambda m: is_telemetry(m) and m["power"] == 200, timeout=8)

        with Bridge(env=virtual_env(log="info,trainer::virtual=debug")) as bridge:
            run(scenario(bridge))
            writes = writes_to(bridge, "C4:DE:11:22:33:44")
            # Request control, start, the recorded mode (level road), then ERG 200. A slow set-up
            # (under Wine) lets the game's ERG overtake the level road, which is then not written.
            level_road = "[17, 0, 0, 0, 0, 40, 51]"
            self.assertEqual(writes[:2], ["[0]", "[7]"])
            after_start = writes[2:4] if writes[2:3] == [level_road] else writes[2:3]
            self.assertEqual(after_start[-1:], ["[5, 200, 0]"])
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234 control=Ftms")


class WahooTrainer(unittest.TestCase):
    def test_unlock_first_then_arming_and_grade_in_order(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"connect","id":"wahoo kickr snap"}')
                m = await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=6)
                self.assertEqual(m["control"], "wahoo")
                await ws.send('{"t":"rider","weight":72.5}')
                await ws.send('{"t":"sim","grade":5}')
                await ws.send('{"t":"erg","watts":250}')
                await next_json(ws, lambda m: is_telemetry(m) and m["power"] == 250, timeout=8)

        with Bridge(env=virtual_env(log="info,trainer::virtual=debug")) as bridge:
            run(scenario(bridge))
            bridge.wait_for_log(r"virtual write .*value=\[66, 250, 0\]")
            writes = writes_to(bridge, "E8:FE:55:66:77:88")
            level, grade_5, rearm = "[70, 0, 128]", "[70, 102, 134]", "[67, 82, 28, 40, 0, 254, 1]"
            self.assertEqual(writes[0], "[32, 238, 252]")  # unlock
            # Start-up mode: arm with 85 kg, then the level grade unless the rider's weight came first.
            self.assertEqual(writes[1], "[67, 52, 33, 40, 0, 254, 1]")
            rest = writes[2:]
            self.assertEqual(rest.count(rearm), 1, writes)
            self.assertIn(rest[:rest.index(rearm)], ([], [level]))
            # Rider weight while armed re-arms, which may reset the grade: the level grade again
            # when it goes before grade 5 % came, grade 5 % when it goes before ERG came (only the
            # newest target is written, and never one after a newer), then ERG.
            self.assertEqual(writes[-1], "[66, 250, 0]")
            between = rest[rest.index(rearm) + 1:-1]
            self.assertIn(between, ([], [level], [grade_5], [level, grade_5]))


class OddTrainers(unittest.TestCase):
    def test_power_only_trainer_takes_no_writes(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"connect","id":"POWER ONLY"}')
                m = await next_json(ws, lambda m: is_telemetry(m) and m["connected"] and m["power"] > 0, timeout=6)
                self.assertEqual(m["control"], "none")
                await ws.send('{"t":"erg","watts":200}')
                await next_json(ws, is_telemetry)

        with Bridge(env=odd_env(log="info,trainer::virtual=debug")) as bridge:
            run(scenario(bridge))
            self.assertEqual(writes_to(bridge, "AA:00:00:00:00:01"), [])

    def test_device_without_data_fails_for_every_game_and_is_retried(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as a, websockets.connect(bridge.url()) as b:
                await a.send('{"t":"connect","id":"AA:00:00:00:00:02"}')
                expected = "'NO DATA TRAINER' exposes neither Cycling Power nor FTMS data"
                for ws in (a, b):
                    m = await next_json(ws, lambda m: m.get("t") == "error", timeout=6)
                    self.assertEqual(m["message"], expected)
                await next_json(a, lambda m: m.get("t") == "error", timeout=5)  # the next attempt

        with Bridge(env=odd_env()) as bridge:
            run(scenario(bridge))
            bridge.wait_for_log("connect failed: 'NO DATA TRAINER' exposes neither")

    def test_dropped_trainer_is_reconnected(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"connect","id":"FLAKY KICKR"}')
                await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=6)
                lost = await next_json(ws, lambda m: is_telemetry(m) and not m["connected"], timeout=8)
                self.assertEqual((lost["device"], lost["control"], lost["power"]), ("", "none", 0))
                back = await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=6)
                self.assertEqual(back["device"], "FLAKY KICKR")

        with Bridge(env=odd_env()) as bridge:
            run(scenario(bridge))
            self.assertGreaterEqual(bridge.log_count("trainer connected device=FLAKY KICKR"), 2)


if __name__ == "__main__":
    unittest.main()
