"""The real binary on Linux's own Bluetooth: SPOKEWIRE_BLE unset, and the
system bus pointed at a private bus where a mock BlueZ serves the devices."""

import datetime
import json
import os
import socket
import sys
import tempfile
import threading
import time
import unittest

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "central", "bluez"))

from bridge import Bridge, is_telemetry, next_json, next_text, run  # noqa: E402
from mock_bus import MockBus  # noqa: E402

FTMS_TRAINER = "C4:DE:11:22:33:44"
WAHOO_TRAINER = "E8:FE:55:66:77:88"
HR_STRAP = "EC:11:27:00:00:2A"
KICKR_CORE = "C4:DE:00:00:C0:0E"
KICKR_OLD = "C4:DE:00:00:01:D0"
CONTROL_POINT = "00002ad9-0000-1000-8000-00805f9b34fb"
ERG_200 = bytes([0x05, 0xC8, 0x00])


def is_error(m):
    return m.get("t") == "error"


def calls(control, who):
    return [str(c) for c in control.Calls(who)]


class SilentBus:
    """A bus address that takes connections and never answers a byte."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory()
        path = os.path.join(self._dir.name, "bus")
        self.address = "unix:path=" + path
        self._server = socket.socket(socket.AF_UNIX)
        self._server.bind(path)
        self._server.listen(8)
        self._held = []
        self.first_connected_at = None
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._server.accept()
            except OSError:
                return
            self.first_connected_at = self.first_connected_at or datetime.datetime.now(datetime.timezone.utc)
            self._held.append(connection)

    def stop(self):
        self._server.close()
        for connection in self._held:
            connection.close()
        self._dir.cleanup()


class BluezBridge(unittest.TestCase):
    def start_mock(self, *args):
        self.bus = MockBus("--stream", *args)
        self.addCleanup(self.bus.stop)
        self.control = self.bus.control()

    def start_bridge(self, *args):
        bridge = Bridge(*args, env={"DBUS_SYSTEM_BUS_ADDRESS": self.bus.address, "SPOKEWIRE_LOG": "info"})
        self.addCleanup(bridge.stop)
        return bridge

    def erg_writes(self):
        return [w for w in self.control.Writes(FTMS_TRAINER)
                if str(w[0]) == CONTROL_POINT and bytes(w[1]) == ERG_200 and str(w[2]) == "request"]

    async def scan(self, ws):
        """The scan result, or the error that came instead."""
        await ws.send(json.dumps({"t": "scan"}))
        return await next_json(ws, lambda m: m.get("t") == "scan_result" or is_error(m), timeout=9)

    def test_scan_lists_the_fitness_devices_bluez_finds(self):
        self.start_mock()
        bridge = self.start_bridge()

        async def scan():
            async with websockets.connect(bridge.url()) as ws:
                return await self.scan(ws)

        # The mock, like BlueZ, invalidates every RSSI when discovery stops: the
        # values are those the devices advertised during the scan.
        devices = run(scan())["devices"]
        self.assertEqual(devices, [
            {"id": FTMS_TRAINER, "name": "SW FTMS 1234", "rssi": -48, "kinds": ["trainer", "power", "cadence"]},
            {"id": WAHOO_TRAINER, "name": "KICKR SNAP 5678", "rssi": -62, "kinds": ["trainer", "power", "cadence"]},
            {"id": HR_STRAP, "name": "HRM Strap 42", "rssi": None, "kinds": ["heart_rate"]},
        ])
        self.assertEqual(calls(self.control, "adapter"), ["SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"])
        self.assertNotIn("RSSI", self.bus.device_properties(FTMS_TRAINER))

    def test_erg_reaches_the_trainer_and_a_dropped_link_is_reconnected(self):
        self.start_mock()
        bridge = self.start_bridge()

        async def ride():
            async with websockets.connect(bridge.url()) as ws:
                await ws.send(json.dumps({"t": "connect", "id": FTMS_TRAINER}))
                await ws.send(json.dumps({"t": "erg", "watts": 200}))
                riding = await next_json(ws, lambda m: is_telemetry(m) and m["connected"] and m["power"] == 200,
                                         timeout=12)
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
        self.assertEqual(calls(self.control, FTMS_TRAINER).count("Connect"), 2)
        # The reconnected trainer is put back into ERG at once.
        self.assertEqual(len(self.erg_writes()), 2)

    def test_a_powered_off_adapter_is_named_and_used_once_powered_on(self):
        self.start_mock("--adapter", "hci0:off")
        bridge = self.start_bridge()

        async def scans():
            async with websockets.connect(bridge.url()) as ws:
                await ws.send(json.dumps({"t": "scan"}))
                raw = await next_text(ws, lambda t: not is_telemetry(json.loads(t)), timeout=9)
                self.control.SetPowered("hci0", True)
                return raw, await self.scan(ws)

        raw, listed = run(scans())
        self.assertEqual(raw, '{"message":"scan failed: Bluetooth adapter hci0 is powered off","t":"error"}')
        self.assertIn(FTMS_TRAINER, [d["id"] for d in listed["devices"]])

    def test_scans_and_connections_go_through_the_powered_second_adapter(self):
        self.start_mock("--adapter", "hci0:off", "--adapter", "hci1")
        bridge = self.start_bridge()

        async def scan_and_ride():
            async with websockets.connect(bridge.url()) as ws:
                listed = await self.scan(ws)
                await ws.send(json.dumps({"t": "connect", "id": FTMS_TRAINER}))
                await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=12)
                return listed

        listed = run(scan_and_ride())
        self.assertEqual([d["id"] for d in listed["devices"]], [FTMS_TRAINER, WAHOO_TRAINER, HR_STRAP])
        self.assertEqual(calls(self.control, "hci1"), ["SetDiscoveryFilter", "StartDiscovery", "StopDiscovery"])
        self.assertEqual(calls(self.control, "hci0"), [])
        # The trainer found below hci1 (hci0, off, never lists it) took the Connect.
        self.assertEqual(calls(self.control, FTMS_TRAINER).count("Connect"), 1)

    def test_a_remembered_trainer_that_is_not_around_never_hides_the_live_one(self):
        self.start_mock("--only", KICKR_OLD, "--only", KICKR_CORE)
        bridge = self.start_bridge("--device", "KICKR")
        line = bridge.wait_for_log(r"trainer connected", timeout=60)

        async def scan():
            async with websockets.connect(bridge.url()) as ws:
                return await self.scan(ws)

        listed = run(scan())
        self.assertIn("device=KICKR CORE", line)
        # One lookup: none failed before it.
        self.assertEqual(bridge.log_count(r"not found|connect failed"), 0)
        self.assertNotIn("Connect", calls(self.control, KICKR_OLD))
        self.assertEqual([d["name"] for d in listed["devices"]], ["KICKR CORE"])

    def test_a_device_used_as_power_sensor_and_then_as_trainer_keeps_one_link(self):
        self.start_mock()
        bridge = self.start_bridge()

        async def ride():
            async with websockets.connect(bridge.url()) as ws:
                await ws.send(json.dumps({"t": "sensors", "power": WAHOO_TRAINER}))
                bridge.wait_for_log(r"sensor connected", timeout=12)
                await ws.send(json.dumps({"t": "connect", "id": WAHOO_TRAINER}))
                bridge.wait_for_log(r"trainer connected", timeout=12)
                # The sensor task lets go of the device; the trainer keeps it.
                await ws.send(json.dumps({"t": "sensors", "power": "trainer"}))
                deadline = time.monotonic() + 10
                last = None
                while time.monotonic() < deadline:
                    last = await next_json(ws, is_telemetry, timeout=5)
                return last

        last = run(ride())
        self.assertEqual(bridge.log_count(r"trainer connected"), 1)
        self.assertTrue(last["connected"])
        device_calls = calls(self.control, WAHOO_TRAINER)
        self.assertEqual(device_calls.count("Connect"), 1)
        self.assertEqual(device_calls.count("Disconnect"), 0)

    def test_a_bus_that_never_answers_holds_up_neither_the_port_nor_telemetry(self):
        silent = SilentBus()
        self.addCleanup(silent.stop)
        bridge = Bridge(env={"DBUS_SYSTEM_BUS_ADDRESS": silent.address, "SPOKEWIRE_LOG": "info"})
        self.addCleanup(bridge.stop)
        stamp = bridge.wait_for_log(r"listening on").split()[0]
        listening_at = datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00"))

        async def scan_meanwhile():
            async with websockets.connect(bridge.url()) as ws:
                await next_json(ws, is_telemetry, timeout=5)
                await ws.send(json.dumps({"t": "scan"}))
                telemetry = 0
                while True:
                    m = await next_json(ws, timeout=30)
                    if is_error(m):
                        return m, telemetry
                    telemetry += is_telemetry(m)

        error, telemetry = run(scan_meanwhile())
        # The port comes first: the bus is reached only by the scan, after the
        # listening line. How soon that line appears is a figure of `make bench`.
        self.assertIsNotNone(silent.first_connected_at, "the scan never reached the bus")
        self.assertLessEqual(listening_at, silent.first_connected_at)
        self.assertEqual(error["message"], "scan failed: the system bus did not answer within 5 s")
        self.assertGreater(telemetry, 1)  # telemetry kept coming while the scan waited
        self.assertIsNone(bridge.proc.poll())


if __name__ == "__main__":
    unittest.main()
