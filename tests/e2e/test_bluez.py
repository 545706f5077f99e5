"""The real binary on Linux's own Bluetooth: SPOKEWIRE_BLE unset, and the
system bus pointed at a private bus where a mock BlueZ serves the devices."""

import json
import os
import sys
import unittest

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "central", "bluez"))

from bridge import Bridge, is_telemetry, next_json, run  # noqa: E402
from mock_bus import MockBus  # noqa: E402

FTMS_TRAINER = "C4:DE:11:22:33:44"
WAHOO_TRAINER = "E8:FE:55:66:77:88"
HR_STRAP = "EC:11:27:00:00:2A"
CONTROL_POINT = "00002ad9-0000-1000-8000-00805f9b34fb"
ERG_200 = bytes([0x05, 0xC8, 0x00])


class BluezBridge(unittest.TestCase):
    def setUp(self):
        self.bus = MockBus("--stream")
        self.addCleanup(self.bus.stop)
        self.control = self.bus.control()

    def start_bridge(self):
        bridge = Bridge(env={"DBUS_SYSTEM_BUS_ADDRESS": self.bus.address, "SPOKEWIRE_LOG": "info"})
        self.addCleanup(bridge.stop)
        return bridge

    def erg_writes(self):
        return [w for w in self.control.Writes(FTMS_TRAINER)
                if str(w[0]) == CONTROL_POINT and bytes(w[1]) == ERG_200 and str(w[2]) == "request"]

    def test_scan_lists_the_fitness_devices_bluez_finds(self):
        bridge = self.start_bridge()

        async def scan():
            async with websockets.connect(bridge.url()) as ws:
                await ws.send(json.dumps({"t": "scan"}))
                return await next_json(ws, lambda m: m.get("t") == "scan_result", timeout=9)

        devices = run(scan())["devices"]
        self.assertEqual(devices, [
            {"id": FTMS_TRAINER, "name": "SW FTMS 1234", "rssi": -48, "kinds": ["trainer", "power", "cadence"]},
            {"id": WAHOO_TRAINER, "name": "KICKR SNAP 5678", "rssi": -62, "kinds": ["trainer", "power", "cadence"]},
            {"id": HR_STRAP, "name": "HRM Strap 42", "rssi": None, "kinds": ["heart_rate"]},
        ])
        self.assertEqual([str(c) for c in self.control.Calls("adapter")],
                         ["SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"])

    def test_erg_reaches_the_trainer_and_a_dropped_link_is_reconnected(self):
        bridge = self.start_bridge()

        async def ride():
            async with websockets.connect(bridge.url()) as ws:
                await ws.send(json.dumps({"t": "connect", "id": FTMS_TRAINER}))
                await ws.send(json.dumps({"t": "erg", "watts": 200}))
                riding = await next_json(ws, lambda m: is_telemetry(m) and m["connected"] and m["power"] == 200,
                                         timeout=6)
                self.assertEqual(len(self.erg_writes()), 1)
                connected_lines = bridge.log_count(r"trainer connected")

                # The bridge only connects again once it has seen the link go.
                self.control.DropLink(FTMS_TRAINER)
                again = await next_json(ws, lambda m: is_telemetry(m) and m["connected"] and m["power"] == 200
                                        and bridge.log_count(r"trainer connected") == 2, timeout=6)
                return riding, connected_lines, again

        riding, connected_lines, again = run(ride())
        self.assertEqual(riding["device"], "SW FTMS 1234")
        self.assertEqual(riding["control"], "ftms")
        self.assertEqual(riding["cadence"], 90.0)
        self.assertEqual(riding["speed_kmh"], 30.0)
        self.assertEqual(connected_lines, 1)
        self.assertEqual(again["device"], "SW FTMS 1234")
        self.assertEqual([str(c) for c in self.control.Calls(FTMS_TRAINER)].count("Connect"), 2)
        # The reconnected trainer is put back into ERG at once.
        self.assertEqual(len(self.erg_writes()), 2)


if __name__ == "__main__":
    unittest.main()
