"""spokewire.exe under Wine on Windows' own Bluetooth API, served by a fake
Windows Bluetooth stack (tests/central/winrt/fake_stack) registered in a
Wine prefix of the test's own: scanning, connecting, ERG, telemetry, a lost
link, the trainer's power range read at connect and an adapter that is off,
through the bridge's real WinRT backend; then Windows' own habits one by one
(services it refuses, a loss it reconnected before the bridge heard of it, a
radio it will not describe, the radio switched off during a scan), the
suite again with every habit of a working Windows at once, and the doctor's
adapter and radio checks."""

import asyncio
import json
import os
import shutil
import socket
import subprocess
import unittest

import websockets

from bridge import WINE, Bridge, command, is_telemetry, next_json, run

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_PREFIX_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "wine_prefix.sh")
FAKE_STACK = os.environ.get("SPOKEWIRE_FAKE_BLUETOOTH", "")
OUTPUT = os.environ.get("SPOKEWIRE_E2E_OUTPUT", os.path.join(HERE, "output"))
PREFIX = os.path.join(OUTPUT, "wine-bluetooth")
STACK_LOG = os.path.join(OUTPUT, "fake-bluetooth.log")

TRAINER = "C4:DE:11:22:33:44"
STRAP = "EC:11:27:00:00:2A"
CONTROL_POINT = "00002ad9-0000-1000-8000-00805f9b34fb"
CLASSES = [
    "Windows.Devices.Bluetooth.BluetoothAdapter",
    "Windows.Devices.Bluetooth.BluetoothLEDevice",
    "Windows.Devices.Bluetooth.Advertisement.BluetoothLEAdvertisementWatcher",
    "Windows.Storage.Streams.Buffer",
]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_prefix(action):
    """Starts (with a server kept running, holding no test output) or stops the test's own prefix."""
    subprocess.run(["bash", WINE_PREFIX_SCRIPT, action, PREFIX], check=True, timeout=300)


def register_fake_stack():
    """A fresh prefix where Windows' Bluetooth classes come from the fake stack."""
    shutil.rmtree(PREFIX, ignore_errors=True)
    wine_prefix("start")
    dll = windows_path(FAKE_STACK).replace("\\", "\\\\")
    lines = ["REGEDIT4", ""]
    for name in CLASSES:
        lines += [f"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\{name}]",
                  f'"DllPath"="{dll}"', '"ActivationType"=dword:00000000', '"Threading"=dword:00000000', ""]
    reg = os.path.join(OUTPUT, "fake-bluetooth.reg")
    with open(reg, "w") as f:
        f.write("\r\n".join(lines))
    subprocess.run([WINE, "regedit", "/S", windows_path(reg)], env=wine_env(), check=True, timeout=180,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wine_env(**fake):
    env = {"WINEPREFIX": PREFIX, "WINEDEBUG": "-all", "FAKE_BLUETOOTH_LOG": STACK_LOG}
    env.update({"FAKE_BLUETOOTH_" + k.upper(): str(v) for k, v in fake.items()})
    return env


# Windows as it behaves when nothing is wrong: every completion late on
# another thread, GAP, GATT, a vendor's service and a refused HID beside the
# trainer's own, advertisements and scan responses apart, a cache that forgets
# devices not heard for a few seconds, a link held while any service object of
# it is open, a dropped link reconnected by Windows before the bridge's
# handlers run, and a trainer with a random address, which Windows finds only
# when told its type.
EVERY_HABIT = {"late_ms": 150, "protected": 1, "split_advertising": 1, "cache_ms": 3000, "held_by_services": 1,
               "reconnect_first": 1, "random_address": 1}


def windows_bridge(*args, habits=None, **fake):
    if os.path.exists(STACK_LOG):
        os.remove(STACK_LOG)
    return Bridge(*args, env=wine_env(**{**(habits or {}), **fake}))


def stack_log():
    if not os.path.exists(STACK_LOG):
        return []
    with open(STACK_LOG) as f:
        return [line.rstrip("\n") for line in f]


def control_point_writes():
    """The bytes of each write to the trainer's control point, as "5 200 0"."""
    return [line.split(CONTROL_POINT + " ")[1] for line in stack_log() if f"write {TRAINER} {CONTROL_POINT}" in line]


def is_error(m):
    return m.get("t") == "error"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_doctor(*args, **fake):
    """(exit status, printed findings, standard error) of one `--doctor --json` run on the fake stack."""
    if os.path.exists(STACK_LOG):
        os.remove(STACK_LOG)
    env = dict(os.environ)
    env.update(wine_env(**fake))
    done = subprocess.run(command("--doctor", "--json", "--port", str(free_port()), *args), env=env,
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def setUpModule():
    if WINE and FAKE_STACK:
        os.makedirs(OUTPUT, exist_ok=True)
        register_fake_stack()


def tearDownModule():
    if WINE and FAKE_STACK:
        wine_prefix("stop")


@unittest.skipUnless(WINE and FAKE_STACK, "needs the Windows build, its fake Bluetooth stack and Wine")
class WindowsBluetooth(unittest.TestCase):
    habits = {}

    def bridge(self, *args, **fake):
        return windows_bridge(*args, habits=self.habits, **fake)

    def test_scan_lists_the_trainer_and_the_strap_with_names_kinds_and_signal(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"scan"}')
                m = await next_json(ws, lambda m: m.get("t") == "scan_result", timeout=15)
                return m["devices"]

        with self.bridge() as bridge:
            devices = run(scenario(bridge))
        self.assertEqual(devices, [
            {"id": TRAINER, "kinds": ["trainer", "power", "cadence"], "name": "KICKR CORE 1234", "rssi": -60},
            {"id": STRAP, "kinds": ["heart_rate"], "name": "HRM-Pro", "rssi": -70},
        ])
        self.assertIn("scan active", stack_log())

    def test_erg_reaches_the_control_point_and_the_trainer_reports_back(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"connect","id":"%s"}' % TRAINER)
                m = await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=20)
                self.assertEqual((m["device"], m["control"]), ("KICKR CORE 1234", "ftms"))
                await ws.send('{"t":"erg","watts":200}')
                await next_json(ws, lambda m: is_telemetry(m) and m["power"] == 200, timeout=10)

        with self.bridge() as bridge:
            run(scenario(bridge))
        writes = control_point_writes()
        self.assertEqual(writes[0], "0")  # Request Control first
        self.assertIn("5 200 0", writes)

    def test_an_erg_target_beyond_the_power_range_the_trainer_reports_is_held_to_its_maximum(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=20)
                await ws.send('{"t":"erg","watts":3000}')
                await next_json(ws, lambda m: is_telemetry(m) and m["power"] == 2000, timeout=10)

        with self.bridge("--device", TRAINER) as bridge:
            run(scenario(bridge))
        writes = control_point_writes()
        self.assertIn("5 208 7", writes)  # 2000 W, the top of the range read at connect
        self.assertNotIn("5 184 11", writes)  # 3000 W never reaches the trainer

    def test_the_straps_heart_rate_reaches_telemetry(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"sensors","heart_rate":"%s"}' % STRAP)
                m = await next_json(ws, lambda m: is_telemetry(m) and m["heart_rate"] == 128, timeout=30)
                self.assertEqual(m["sources"]["heart_rate"]["device"], "HRM-Pro")

        with self.bridge() as bridge:
            run(scenario(bridge))

    def test_a_refused_and_a_slow_control_write_are_reported_in_the_bridges_words(self):
        cases = [({"refuse_opcode": 5}, r"protocol error: write request rejected \(ATT 0xFC\)"),
                 # The trainer may answer a write whose acknowledgement is slow: then it counts.
                 ({"slow_opcode": 5}, r"write timed out")]
        for fake, reason in cases:
            async def scenario(bridge):
                async with websockets.connect(bridge.url()) as ws:
                    await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=20)
                    await ws.send('{"t":"erg","watts":200}')

            with self.subTest(**fake), self.bridge("--device", TRAINER, **fake) as bridge:
                run(scenario(bridge))
                bridge.wait_for_log(r"WARN .*trainer command .*(failed: |: )" + reason, timeout=15)

    def test_a_lost_link_is_reported_and_the_trainer_connected_again(self):
        with self.bridge("--device", TRAINER, drop_after_ms=2000) as bridge:
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=20)
            lost = bridge.wait_for_log(r"WARN .*trainer connection lost", timeout=20)
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=20,
                                start=bridge.lines.index(lost) + 1)
            # Seen as the loss it is, not by the silence that follows it.
            self.assertEqual(bridge.log_count(r"no data for 10 s"), 0)
        log = stack_log()
        self.assertEqual([line for line in log if line.split()[0] in ("connect", "drop")],
                         [f"connect {TRAINER}", f"drop {TRAINER}", f"connect {TRAINER}"])
        # The lost link's objects were closed before the new one was opened.
        self.assertLess(log.index(f"close {TRAINER}"), len(log) - 1 - log[::-1].index(f"connect {TRAINER}"))

    def test_adapters_off_absent_or_without_le_are_named(self):
        cases = [("off", "scan failed: Bluetooth adapter is powered off"),
                 ("absent", "scan failed: no Bluetooth adapter found"),
                 ("classic", "scan failed: Bluetooth adapter does not support Bluetooth LE")]
        for adapter, expected in cases:
            async def scenario(bridge):
                async with websockets.connect(bridge.url()) as ws:
                    await ws.send('{"t":"scan"}')
                    return await next_json(ws, is_error, timeout=15)

            with self.subTest(adapter=adapter), self.bridge(adapter=adapter) as bridge:
                self.assertEqual(run(scenario(bridge))["message"], expected)


@unittest.skipUnless(WINE and FAKE_STACK, "needs the Windows build, its fake Bluetooth stack and Wine")
class WindowsHabits(unittest.TestCase):
    """Each of Windows' habits by itself, where it once broke the bridge."""

    def test_a_trainer_beside_services_windows_refuses_connects_and_takes_erg(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await next_json(ws, lambda m: is_telemetry(m) and m["connected"], timeout=20)
                await ws.send('{"t":"erg","watts":200}')
                await next_json(ws, lambda m: is_telemetry(m) and m["power"] == 200, timeout=10)

        with windows_bridge("--device", TRAINER, protected=1) as bridge:
            run(scenario(bridge))
            self.assertEqual(bridge.log_count(r"connect failed"), 0)

    def test_a_loss_windows_reconnected_before_the_bridge_heard_of_it_is_a_loss(self):
        with windows_bridge("--device", TRAINER, drop_after_ms=2000, reconnect_first=1) as bridge:
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=20)
            lost = bridge.wait_for_log(r"WARN .*trainer connection lost|no data for 10 s", timeout=30)
            self.assertIn("trainer connection lost", lost)
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=20,
                                start=bridge.lines.index(lost) + 1)
        self.assertIn(f"reconnect {TRAINER}", stack_log())

    def test_a_trainer_windows_forgot_while_it_was_connected_is_heard_afresh_and_connected_again(self):
        with windows_bridge("--device", TRAINER, drop_after_ms=2000, cache_ms=1000) as bridge:
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=20)
            lost = bridge.wait_for_log(r"WARN .*trainer connection lost", timeout=20)
            # Well within the 30 s after which the bridge would scan for it anyway.
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=20,
                                start=bridge.lines.index(lost) + 1)
            self.assertEqual(bridge.log_count(r"not found"), 0)
        self.assertIn(f"unknown {TRAINER}", stack_log())

    def test_the_radio_switched_off_mid_ride_and_on_again_loses_the_trainer_and_finds_it_again(self):
        with windows_bridge("--device", TRAINER, radio_off_riding_ms=3000, radio_back_after_ms=4000) as bridge:
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=20)
            lost = bridge.wait_for_log(r"WARN .*trainer connection lost", timeout=20)
            bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=40,
                                start=bridge.lines.index(lost) + 1)
        log = stack_log()
        self.assertLess(log.index("radio off"), log.index("radio on"))

    def test_a_trainer_that_never_answers_fails_when_windows_gives_up_and_the_game_is_served_meanwhile(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await next_json(ws, is_telemetry, timeout=10)
                failed = await asyncio.to_thread(bridge.wait_for_log, r"connect failed: device unreachable", 40)
                await next_json(ws, lambda m: is_telemetry(m) and not m["connected"], timeout=10)
                return failed

        with windows_bridge("--device", TRAINER, unreachable=1) as bridge:
            run(scenario(bridge))

    def test_a_radio_windows_will_not_describe_is_taken_as_on(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"scan"}')
                return await next_json(ws, lambda m: m.get("t") in ("scan_result", "error"), timeout=15)

        for failure in ("hresult", "error", "canceled"):
            with self.subTest(failure=failure), windows_bridge(fail="GetRadioAsync:" + failure) as bridge:
                answer = run(scenario(bridge))
                self.assertEqual(answer["t"], "scan_result", answer)
                self.assertIn(TRAINER, [d["id"] for d in answer["devices"]])

    def test_a_trainer_is_looked_up_with_the_address_type_it_advertised(self):
        # A random address Windows finds only with its type; a Windows before
        # 10 2004 does not say it, and is asked by the address alone.
        cases = [({"random_address": 1}, "random"), ({"untyped_advertising": 1}, "untyped")]
        for fake, asked in cases:
            with self.subTest(**fake):
                with windows_bridge("--device", TRAINER, **fake) as bridge:
                    bridge.wait_for_log(r"trainer connected device=KICKR CORE 1234", timeout=30)
                self.assertIn(f"lookup {TRAINER} {asked}", stack_log())

    def test_events_windows_delivers_after_their_handlers_are_removed_do_not_outlive_the_doctor(self):
        # The doctor's own event loop ends before the program does, while
        # Windows' threads go on delivering advertisements.
        status, out, err = run_doctor("--device", TRAINER, events_after_removal_ms=3000)
        self.assertEqual(status, 0, out + err)
        self.assertNotRegex(err, r"wine: Unhandled|Unhandled exception|Unhandled page fault")
        self.assertIn("events after removal", stack_log())
        findings = json.loads(out)["findings"]
        self.assertIn({"check": "device", "level": "ok", "text": f"KICKR CORE 1234 ({TRAINER}) was seen."},
                      [{k: f.get(k) for k in ("check", "level", "text")} for f in findings])

    def test_a_scan_the_radio_ended_is_answered_as_failed(self):
        async def scenario(bridge):
            async with websockets.connect(bridge.url()) as ws:
                await ws.send('{"t":"scan"}')
                return await next_json(ws, lambda m: m.get("t") in ("scan_result", "error"), timeout=15)

        with windows_bridge(radio_off_after_ms=1000) as bridge:
            answer = run(scenario(bridge))
        self.assertEqual(answer, {"t": "error", "message": "scan failed: radio not available"})


def windows_doctor(*args, **fake):
    """(exit status, findings) of `spokewire.exe --doctor --json` on the fake stack."""
    env = dict(os.environ)
    env.pop("SPOKEWIRE_BLE", None)
    env.update(wine_env(**fake))
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    done = subprocess.run(command("--doctor", "--json", "--port", str(port), *args), env=env, capture_output=True,
                          text=True, timeout=120)
    return done.returncode, json.loads(done.stdout)["findings"]


@unittest.skipUnless(WINE and FAKE_STACK, "needs the Windows build, its fake Bluetooth stack and Wine")
class WindowsDoctor(unittest.TestCase):
    """spokewire --doctor names Windows' radio and adapter in Windows' own words, with what to do there."""

    def test_the_radio_and_the_adapter_as_windows_reports_them(self):
        cases = [({"adapter": "off"}, 1, "problem", "The Bluetooth radio is switched off",
                  "switch Bluetooth on in Settings > Bluetooth & devices"),
                 ({"adapter": "absent"}, 1, "problem", "No Bluetooth adapter was found.", "Device Manager"),
                 ({"adapter": "classic"}, 1, "problem", "The Bluetooth adapter cannot use Bluetooth LE",
                  "Bluetooth 4.0 (LE) USB adapter"),
                 ({"adapter": "on"}, 0, "ok", "A Bluetooth adapter is ready.", ""),
                 # A radio Windows will not describe is taken as on, as the bridge itself takes it.
                 ({"fail": "GetRadioAsync:hresult"}, 0, "ok", "A Bluetooth adapter is ready.", "")]
        for fake, status, level, text, fix in cases:
            with self.subTest(**fake):
                code, found = windows_doctor(**fake)
                bluetooth = [f for f in found if f["check"] == "bluetooth"]
                self.assertEqual(len(bluetooth), 1, found)
                self.assertEqual(bluetooth[0]["level"], level, bluetooth)
                self.assertTrue(bluetooth[0]["text"].startswith(text), bluetooth)
                self.assertIn(fix, bluetooth[0]["fix"])
                self.assertNotIn("bluetoothctl", bluetooth[0]["fix"])  # Linux's tool means nothing on Windows
                self.assertNotIn("systemctl", bluetooth[0]["fix"])
                self.assertEqual(code, status, found)

    def test_the_chosen_trainer_is_seen_with_its_signal_or_named_as_not_looked_for(self):
        code, found = windows_doctor("--device", TRAINER)
        self.assertEqual(code, 0, found)
        self.assertIn("ok", [f["level"] for f in found if f["check"] == "device"], found)
        self.assertIn("-60 dBm", " ".join(f["text"] for f in found), found)
        code, found = windows_doctor("--device", TRAINER, adapter="off")
        self.assertEqual(code, 1)
        device = [f for f in found if f["check"] == "device"]
        self.assertEqual([f["level"] for f in device], ["problem"], found)
        self.assertIn("cannot be looked for without Bluetooth", device[0]["text"])


class WindowsBluetoothWithEveryHabit(WindowsBluetooth):
    habits = EVERY_HABIT


if __name__ == "__main__":
    unittest.main()
