"""spokewire --doctor on the machine as it is, on virtual worlds and on the BlueZ model: each finding
named with its fix, the JSON shape, and the exit status."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "central", "bluez"))

from bridge import BIN, command  # noqa: E402
from mock_bus import MockBus  # noqa: E402
from rush import FTMS, World, ftms_trainer  # noqa: E402

BLUEZ_FTMS = "C4:DE:11:22:33:44"


def doctor(*args, env=None):
    """(exit status, printed text) of one doctor run."""
    full_env = dict(os.environ)
    full_env.pop("SPOKEWIRE_BLE", None)
    full_env.update(env or {})
    done = subprocess.run(command("--doctor", *args), env=full_env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


def findings(*args, env=None):
    status, text = doctor("--json", *args, env=env)
    return status, json.loads(text)["findings"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def by_check(found, check):
    return [f for f in found if f["check"] == check]


class WithoutBluetooth(unittest.TestCase):
    def test_a_machine_without_a_system_bus_is_explained_in_one_screen(self):
        status, text = doctor("--port", str(free_port()),
                              env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/spokewire-doctor-bus"})
        self.assertEqual(status, 1)
        lines = text.splitlines()
        self.assertLessEqual(len(lines), 24, text)
        self.assertIn("No Bluetooth here", text)
        self.assertIn("What to do:", text)
        self.assertIn("--sim", text)

    def test_the_json_shape_is_one_list_of_findings(self):
        status, found = findings("--port", str(free_port()),
                                 env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/spokewire-doctor-bus"})
        self.assertEqual(status, 1)
        for f in found:
            self.assertEqual(list(f), ["check", "level", "text", "fix"])
            self.assertIn(f["level"], ("ok", "warning", "problem"))
        self.assertEqual(by_check(found, "service")[0]["level"], "problem")
        self.assertEqual(by_check(found, "port")[0]["level"], "ok")

    def test_a_missing_bluetooth_module_is_named_not_taken_for_a_missing_adapter(self):
        # The program alone in a directory: its BlueZ module is not beside it.
        with tempfile.TemporaryDirectory() as alone:
            program = shutil.copy(BIN, alone)
            done = subprocess.run([program, "--doctor", "--json", "--port", str(free_port())],
                                  env={k: v for k, v in os.environ.items() if k != "SPOKEWIRE_BLE"},
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        bluetooth = by_check(json.loads(done.stdout)["findings"], "bluetooth")[0]
        self.assertEqual(bluetooth["level"], "problem")
        self.assertIn("Bluetooth module is missing or broken", bluetooth["text"])
        self.assertIn("spokewire-bluez.so", bluetooth["text"])
        self.assertIn("beside the spokewire program", bluetooth["fix"])


class ThePort(unittest.TestCase):
    def test_a_port_held_by_another_program_names_it(self):
        holder = subprocess.Popen(["/usr/bin/python3", "-c",
                                   "import socket,sys,time\n"
                                   "s=socket.socket();s.bind(('127.0.0.1',0));s.listen();"
                                   "print(s.getsockname()[1],flush=True);time.sleep(60)"],
                                  stdout=subprocess.PIPE, text=True)
        try:
            port = int(holder.stdout.readline())
            with World(ftms_trainer()) as world:
                status, found = findings("--port", str(port), env=world.env())
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.assertEqual(status, 1)
        port_finding = by_check(found, "port")[0]
        self.assertEqual(port_finding["level"], "problem")
        self.assertIn(f"held by another program: python3 (process {holder.pid})", port_finding["text"])
        self.assertIn("--port", port_finding["fix"])


class VirtualWorlds(unittest.TestCase):
    def test_a_trainer_that_is_not_around_is_a_problem(self):
        with World(ftms_trainer()) as world:
            status, found = findings("--device", "NEO 2T", "--port", str(free_port()), env=world.env())
        self.assertEqual(status, 1)
        self.assertEqual(by_check(found, "bluetooth")[0]["level"], "ok")
        self.assertEqual(by_check(found, "device")[0]["level"], "problem")
        self.assertIn("'NEO 2T' was not seen", by_check(found, "device")[0]["text"])

    def test_a_weak_signal_is_a_warning_with_its_fix(self):
        with World(ftms_trainer(rssi=-88)) as world:
            status, found = findings("--device", "kickr", "--port", str(free_port()), env=world.env())
        self.assertEqual(status, 0)
        signal = by_check(found, "signal")[0]
        self.assertEqual(signal["level"], "warning")
        self.assertIn("-88 dBm", signal["text"])
        self.assertIn("USB 3", signal["fix"])

    def test_no_adapter(self):
        with World() as world:
            with open(world.path, "w") as f:
                json.dump({"adapter": False, "devices": []}, f)
            status, found = findings("--port", str(free_port()), env=world.env())
        self.assertEqual(status, 1)
        self.assertIn("No Bluetooth adapter", by_check(found, "bluetooth")[0]["text"])


class BluezModel(unittest.TestCase):
    def bluez_env(self, bus):
        return {"DBUS_SYSTEM_BUS_ADDRESS": bus.address}

    def test_an_adapter_switched_off_is_named(self):
        bus = MockBus("--adapter", "hci0:off")
        self.addCleanup(bus.stop)
        status, found = findings("--port", str(free_port()), env=self.bluez_env(bus))
        self.assertEqual(status, 1)
        finding = by_check(found, "bluetooth")[0]
        self.assertIn("switched off", finding["text"])
        self.assertIn("bluetoothctl power on", finding["fix"])

    def test_bluez_not_running_is_named(self):
        bus = MockBus(bluez=False)
        self.addCleanup(bus.stop)
        status, found = findings("--port", str(free_port()), env=self.bluez_env(bus))
        self.assertEqual(status, 1)
        self.assertIn("(BlueZ) is not running", by_check(found, "service")[0]["text"])

    def test_a_trainer_connected_to_another_app_and_its_weak_signal(self):
        bus = MockBus("--known", BLUEZ_FTMS)
        self.addCleanup(bus.stop)
        bus.control().SetProperties(BLUEZ_FTMS, {"Connected": True, "RSSI": dbus.Int16(-91)}, [])
        status, found = findings("--device", BLUEZ_FTMS, "--port", str(free_port()), env=self.bluez_env(bus))
        self.assertEqual(status, 0)
        held = [f for f in by_check(found, "device") if f["level"] == "warning"]
        self.assertEqual(len(held), 1, found)
        self.assertIn("another app holds it", held[0]["text"])
        self.assertIn("-91 dBm", by_check(found, "signal")[0]["text"])


if __name__ == "__main__":
    unittest.main()


class TheReport(unittest.TestCase):
    def test_the_report_is_an_anonymised_trace_that_spokewire_trace_reads(self):
        import asyncio
        import http.client
        import tempfile

        import websockets

        from bridge import Bridge, is_telemetry, next_json, run

        with World(ftms_trainer()) as world, Bridge(env=world.env("info")) as bridge:
            async def ride():
                async with websockets.connect(bridge.url()) as ws:
                    await ws.send(json.dumps({"t": "connect", "id": FTMS}))
                    await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=8)
                    await ws.send('{"t":"erg","watts":200}')
                    await asyncio.sleep(1.5)

            run(ride())

            def get(host):
                connection = http.client.HTTPConnection("127.0.0.1", bridge.port, timeout=10)
                connection.putrequest("GET", "/report", skip_host=True)
                connection.putheader("Host", host)
                connection.endheaders()
                response = connection.getresponse()
                body = response.read().decode()
                connection.close()
                return response, body

            refused, _ = get(f"rebound.example:{bridge.port}")
            self.assertEqual(refused.status, 403)
            response, body = get(f"127.0.0.1:{bridge.port}")
        self.assertEqual(response.status, 200)
        self.assertIn("attachment", response.getheader("Content-Disposition"))
        lines = [json.loads(line) for line in body.splitlines()]
        self.assertEqual(lines[0]["format"], "spokewire-trace")
        self.assertTrue(lines[0]["report"])
        self.assertNotIn(FTMS, body)
        self.assertNotIn("KICKR", body)
        kinds = {line.get("ev") for line in lines[1:]}
        self.assertTrue({"connect", "write", "notify", "game_in", "finding"} <= kinds, kinds)
        self.assertIn({"ms", "ev", "check", "level", "text", "fix"}, [set(line) for line in lines if line.get("ev") == "finding"])
        with tempfile.NamedTemporaryFile("w", suffix=".trace") as saved:
            saved.write(body)
            saved.flush()
            shown = subprocess.run(command("trace", saved.name), capture_output=True, text=True, timeout=30)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("00:00:00:00:00:01", shown.stdout)
        self.assertIn("control writes:", shown.stdout)
