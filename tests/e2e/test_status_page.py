"""The status page in a real browser (headless Chromium), against the real binary."""

import asyncio
import json
import os
import socket
import shutil
import subprocess
import threading
import time
import unittest
import urllib.request

import websockets

from bridge import WINE, Bridge, command, virtual_env
from browser import Browser, output_dir
from rush import World, ftms_trainer

HERE = os.path.dirname(os.path.abspath(__file__))
KICKR = "C4:DE:11:22:33:44"
HRM = "EC:11:27:00:00:2A"
BROKEN = "B0:00:00:00:00:01"
FLAKY_KICKR = "AA:00:00:00:00:05"


def world(name):
    return virtual_env(os.path.join(HERE, "worlds", name))


def as_a_game(bridge, *messages):
    """Sends the messages from a game of its own, as the game (not the page) would."""
    async def send_all():
        async with websockets.connect(bridge.url()) as ws:
            for message in messages:
                await ws.send(json.dumps(message))
            await asyncio.sleep(0.1)  # carried out before the connection closes
    asyncio.run(send_all())


def http_status(port, path="/", host=None, method="GET", headers=()):
    """The status line's code of one raw request, sent as a page elsewhere could send it."""
    host = host or f"127.0.0.1:{port}"
    extra = "".join(f"{header}\r\n" for header in headers)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n".encode())
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return int(reply.split(b" ")[1])


class HeldGame:
    """A game that stays connected while the `with` lasts (reading what the bridge sends), beside the page."""

    def __init__(self, bridge, *messages):
        self.url, self.messages = bridge.url(), messages
        self.connected, self.done = threading.Event(), threading.Event()
        self.thread = threading.Thread(target=lambda: asyncio.run(self.hold()), daemon=True)

    async def hold(self):
        async with websockets.connect(self.url) as ws:
            for message in self.messages:
                await ws.send(json.dumps(message))
            self.connected.set()
            while not self.done.is_set():
                try:
                    await asyncio.wait_for(ws.recv(), 0.1)
                except asyncio.TimeoutError:
                    pass

    def __enter__(self):
        self.thread.start()
        if not self.connected.wait(10):
            raise AssertionError("the game could not connect")
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join(10)


def doctor_panel(b):
    """The findings the page's Doctor shows: check, level (as the word shown) and text."""
    rows = []
    for item in b.element("doctor").find_elements("css selector", "li"):
        rows.append({"check": item.get_attribute("data-check"), "level": item.find_element("css selector", ".level").text.lower(),
                     "text": item.find_element("css selector", ".text").text,
                     "fix": "".join(f.text for f in item.find_elements("css selector", ".fix"))})
    return rows


class StatusPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.browser.viewport(1280, 800)
        self.browser.colour_scheme("")
        self.browser.driver.get("about:blank")
        # Logs are read-and-clear: start each test with none of the last one's.
        self.browser.driver.get_log("browser")
        self.browser.driver.get_log("performance")

    def page_url(self, bridge):
        return f"http://127.0.0.1:{bridge.port}/"

    def test_live_power_and_cadence_against_the_simulated_trainer(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            bridge.wait_for_log(r"status page on http://127\.0\.0\.1:%d/$" % bridge.port)
            b.open(self.page_url(bridge))
            version = subprocess.run(command("--version"), capture_output=True, text=True, check=True).stdout.split()[1]
            self.assertEqual(b.text("version"), version)
            b.submit("sim-power", 150)
            started = time.monotonic()
            powers, cadences = set(), set()
            while time.monotonic() - started < 2.0 and (len(powers) < 2 or len(cadences) < 2):
                power, cadence = b.number("power"), b.number("cadence")
                if power:
                    powers.add(power)
                if cadence:
                    cadences.add(cadence)
                time.sleep(0.05)
            self.assertGreaterEqual(len(powers), 2, f"power did not change: {powers}")
            self.assertGreaterEqual(len(cadences), 2, f"cadence did not change: {cadences}")
            self.assertTrue(all(140 <= p <= 160 for p in powers), powers)
            self.assertEqual(b.text("trainer-device"), "Simulated trainer")

    def test_connect_simulated_and_erg_draws_the_target(self):
        b = self.browser
        with Bridge() as bridge:
            b.open(self.page_url(bridge))
            self.assertEqual(b.text("trainer-device"), "no trainer")
            b.click("connect-sim")
            b.wait_for(lambda: b.text("trainer-control") == "control: sim", "the simulated trainer")
            b.submit("erg-watts", 200)
            b.wait_for(lambda: (b.number("power") or 0) >= 194, "power to reach 200 W")
            self.assertLessEqual(b.number("power"), 206)
            b.wait_for(lambda: b.element("chart").get_attribute("data-erg-drawn") == "true", "the ERG line")
            self.assertGreater(b.erg_pixels(), 50, "no pixel of the chart is in the ERG line's colour")
            b.click("disconnect")
            b.wait_for(lambda: b.text("trainer-device") == "no trainer", "the trainer to go")

    def test_scan_connect_choose_sources_and_see_errors_in_a_virtual_world(self):
        b = self.browser
        with Bridge(env=world("status-page.json")) as bridge:
            b.open(self.page_url(bridge))
            b.click("scan")
            b.wait_for(lambda: len(b.scan_rows()) >= 6, "the scan result", timeout=15)
            row = b.scan_row(KICKR)
            self.assertIn("KICKR CORE 1234", row.text)
            self.assertIn("trainer", row.text)
            self.assertIn("-48 dBm", row.text)

            # A trainer that cannot be connected: the attempts show, its error and the bridge's
            # warning too, each once however often it comes back.
            b.click_in_row(BROKEN, "button.connect")
            b.wait_for(lambda: b.text("trainer-note") == "connecting to BROKEN TRAINER…", "the attempt", timeout=5)
            b.wait_for(lambda: "connect failed" in b.text("errors"), "the connect error", timeout=15)
            b.wait_for(lambda: "connect failed" in b.text("log"), "the bridge's warning")
            self.assertRegex(b.element("errors").find_element("css selector", "li time").text, r"\d\d:\d\d:\d\d")
            b.wait_for(lambda: "×2" in b.text("errors"), "the error counted again", timeout=10)
            for list_id in ("errors", "log"):
                entries = [li.text for li in b.element(list_id).find_elements("css selector", "li")]
                self.assertEqual(len([e for e in entries if "connect failed" in e]), 1, entries)

            b.click_in_row(KICKR, "button.connect")
            b.wait_for(lambda: b.text("trainer-device") == "KICKR CORE 1234", "the FTMS trainer", timeout=15)
            b.wait_for(lambda: b.text("trainer-control") == "control: ftms", "control through FTMS")
            # Controls that do nothing with this trainer say so.
            b.wait_for(lambda: "FTMS trainers take no rider weight" in b.text("weight-note"), "the weight hint")
            self.assertIn("only the simulated trainer", b.text("sim-power-note"))

            b.click_in_row(HRM, "button[data-use='heart_rate']")
            b.wait_for(lambda: b.number("heart-rate") == 128, "the strap's heart rate", timeout=15)
            self.assertEqual(b.value("source-heart_rate"), HRM)
            self.assertIn("HRM-Pro 42", b.text("src-heart_rate"))
            self.assertEqual(b.value("source-power"), "trainer", "choosing one source keeps the others")
            b.wait_for(lambda: "in use: trainer" in b.scan_row(KICKR).text, "the trainer marked in use")
            self.assertIn("in use: heart rate", b.scan_row(HRM).text)
            self.assertNotIn("in use", b.scan_row(BROKEN).text)

            # A source goes back to a word from its selector, once the choice is applied.
            b.select("source-heart_rate", "none")
            b.element("src-heart_rate").find_element("css selector", "button.use-source").click()
            b.wait_for(lambda: b.text("heart-rate") == "–" and "in use" not in b.scan_row(HRM).text,
                       "no heart-rate source")
            self.assertEqual(b.value("source-heart_rate"), "none")
            b.click_in_row(HRM, "button[data-use='heart_rate']")
            b.wait_for(lambda: b.number("heart-rate") == 128, "the strap again", timeout=15)

            b.submit("erg-watts", 180)
            b.submit("weight", 72)
            b.wait_for(lambda: b.number("power") == 180, "the trainer at the ERG target", timeout=10)
            b.wait_for(lambda: b.element("chart").get_attribute("data-erg-drawn") == "true", "the ERG line")
            time.sleep(3)  # a few seconds of chart

            width, height, view_width, view_height = b.fits_one_screen()
            self.assertLessEqual(height, view_height, "the page does not fit one 1280 x 800 screen")
            self.assertLessEqual(width, view_width)
            b.screenshot("status-page.png")
            self.assertEqual(b.console_errors(), [])

    def test_a_dropped_trainer_link_shows_as_a_warning(self):
        b = self.browser
        with Bridge("--device", FLAKY_KICKR, env=world("odd-devices.json")) as bridge:
            b.open(self.page_url(bridge))
            b.wait_for(lambda: "trainer connection lost" in b.text("log"), "the link-lost warning", timeout=15)
            entry = b.element("log").find_element("css selector", "li")
            self.assertIn("warn", entry.text.lower())
            self.assertIn("trainer::ble", entry.text)

    def test_the_doctor_panel_and_a_saved_report_that_spokewire_trace_reads(self):
        b = self.browser
        downloads = os.path.join(output_dir(), "downloads")
        shutil.rmtree(downloads, ignore_errors=True)
        b.download_to(downloads)
        with Bridge("--device", FLAKY_KICKR, env=world("odd-devices.json")) as bridge:
            b.open(self.page_url(bridge))
            b.wait_for(lambda: "trainer connection lost" in b.text("log"), "the link-lost warning", timeout=15)
            # The page's own socket is no game.
            b.click("doctor-run")
            b.wait_for(lambda: [row["text"] for row in doctor_panel(b) if row["check"] == "game"] ==
                       ["No game is connected, only the status page."], "the doctor's game finding", timeout=10)
            with HeldGame(bridge, {"t": "erg", "watts": 150}):
                b.click("doctor-run")
                b.wait_for(lambda: {"game": "ok", "link": "warning"}.items() <=
                           {row["check"]: row["level"] for row in doctor_panel(b)}.items(),
                           "the doctor to see the game and the lost link", timeout=10)
                shown = doctor_panel(b)
                with urllib.request.urlopen(f"http://127.0.0.1:{bridge.port}/doctor", timeout=10) as answer:
                    served = json.loads(answer.read())["findings"]
            b.screenshot("doctor.png")
            by_check = {row["check"]: row for row in shown}
            # The same checks as --doctor --json gives, each level in words, its fix beside it.
            for f in served:
                if f["check"] in ("bluetooth", "port"):
                    self.assertEqual(by_check[f["check"]], {**f, "fix": f"What to do: {f['fix']}" if f["fix"] else ""})
            self.assertEqual(by_check["port"]["text"], f"The bridge listens on port {bridge.port} of 127.0.0.1.")
            self.assertTrue(by_check["game"]["text"].startswith("A game is connected"), by_check["game"])
            self.assertIn("FLAKY KICKR lost its connection", by_check["link"]["text"])
            self.assertTrue(by_check["link"]["fix"].startswith("What to do: "))
            self.assertEqual([row["level"] for row in shown], sorted((row["level"] for row in shown),
                                                                    key=["problem", "warning", "ok"].index))

            b.click("report-save")
            saved = os.path.join(downloads, "spokewire-report.trace")
            b.wait_for(lambda: os.path.exists(saved), "the report's download", timeout=15)
            self.assertEqual(b.console_errors(), [])
        with open(saved, encoding="utf-8") as f:
            text = f.read()
        lines = [json.loads(line) for line in text.splitlines()]
        self.assertEqual((lines[0]["format"], lines[0]["report"]), ("spokewire-trace", True))
        self.assertIn("spokewire", lines[0])  # the bridge's version
        self.assertNotIn(FLAKY_KICKR, text)
        self.assertNotIn("FLAKY", text)
        findings = {line["check"] for line in lines[1:] if line["ev"] == "finding"}
        self.assertTrue({"bluetooth", "port", "link", "game"} <= findings, findings)
        self.assertTrue(any("trainer connection lost" in line["text"] for line in lines[1:] if line["ev"] == "log"))
        # Under Wine the Windows build is given the path as Windows writes it ("/..." would be an option there).
        path = "Z:" + saved.replace("/", "\\") if WINE else saved
        read = subprocess.run(command("trace", path), capture_output=True, text=True, timeout=60)
        self.assertEqual(read.returncode, 0, read.stderr)
        self.assertIn("control writes:", read.stdout)
        self.assertIn("the bridge's doctor when the report was saved:", read.stdout)
        self.assertIn("trainer connection lost", read.stdout)

    def test_only_local_names_and_known_paths_and_nothing_leaves_the_machine(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            port = bridge.port
            self.assertEqual(http_status(port, host=f"evil.example:{port}"), 403)
            self.assertEqual(http_status(port, "/nope"), 404)
            self.assertEqual(http_status(port, "/", method="POST"), 405)
            for host in (f"localhost:{port}", f"[::1]:{port}"):
                self.assertEqual(http_status(port, host=host), 200, host)
            # The report and the doctor tell what the rider's devices did: never to another site's page.
            for path in ("/report", "/doctor"):
                self.assertEqual(http_status(port, path), 200, path)
                self.assertEqual(http_status(port, path, host=f"evil.example:{port}"), 403, path)
                self.assertEqual(http_status(port, path, headers=["Origin: https://evil.example"]), 403, path)
                self.assertEqual(http_status(port, path, headers=["Sec-Fetch-Site: cross-site"]), 403, path)
                self.assertEqual(http_status(port, path, method="POST"), 405, path)

            b.open(self.page_url(bridge))
            b.wait_for(lambda: b.text("trainer-device") == "Simulated trainer", "telemetry")
            time.sleep(0.5)
            self.assertEqual(b.console_errors(), [])
            urls = b.requested_urls()
            self.assertIn(f"ws://127.0.0.1:{port}/", urls)
            for url in urls:
                self.assertTrue(url.startswith((f"http://127.0.0.1:{port}/", f"ws://127.0.0.1:{port}/")), url)

    def test_stale_numbers_and_controls_when_the_bridge_stops_and_reconnection_when_it_is_back(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            port = bridge.port
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "sim_power", "watts": 150})
            b.wait_for(lambda: (b.number("power") or 0) > 100, "live power")
            self.assertFalse(b.element("banner").is_displayed())
        stopped = time.monotonic()
        b.wait_for(lambda: b.element("banner").is_displayed(), "the banner")
        self.assertEqual(b.text("link-state"), "bridge not connected")
        self.assertIn("controls are off", b.text("banner"))
        self.assertFalse(b.element("erg-form").find_element("css selector", "button").is_enabled())
        self.assertFalse(b.element("connect-sim").is_enabled())
        # The page blanks them 2 s after the bridge stops answering; a busy machine's margin on top.
        b.wait_for(lambda: b.text("power") == "–" and b.text("cadence") == "–", "the numbers blanked", timeout=5)
        self.assertLess(time.monotonic() - stopped, 2.0 + 3.0)
        with Bridge("--sim", "--port", str(port)):
            b.wait_for(lambda: b.text("link-state") == "bridge connected", "reconnection", timeout=15)
            self.assertFalse(b.element("banner").is_displayed())
            b.wait_for(lambda: b.text("trainer-device") == "Simulated trainer", "telemetry again")
            self.assertTrue(b.element("connect-sim").is_enabled())

    def test_the_mode_a_game_sets_shows_on_a_laptop_and_on_a_phone(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "erg", "watts": 300})
            b.wait_for(lambda: b.text("mode-tag") == "ERG 300 W", "the game's target")
            b.wait_for(lambda: b.element("mode-tag").get_attribute("data-status") == "confirmed", "its confirmation")
            self.assertEqual(b.value("erg-watts"), "300", "the field shows the target in force")
            b.wait_for(lambda: b.element("chart").get_attribute("data-erg-drawn") == "true", "the target line")
            time.sleep(2)  # a little chart
            b.screenshot("status-page-erg.png")

            # A reload, on a phone: the target is still known, the page fits the width.
            b.viewport(390, 844, mobile=True)
            b.open(self.page_url(bridge))
            b.wait_for(lambda: b.text("mode-tag") == "ERG 300 W", "the target after a reload")
            time.sleep(1)
            width, _, view_width, _ = b.fits_one_screen()
            self.assertLessEqual(width, view_width, "the page scrolls sideways at 390 px")
            self.assertEqual(b.small_tap_targets(), [])
            b.screenshot("status-page-phone.png")
            b.viewport(360, 740, mobile=True)
            width, _, view_width, _ = b.fits_one_screen()
            self.assertLessEqual(width, view_width, "the page scrolls sideways at 360 px")
            self.assertEqual(b.console_errors(), [])

    def test_a_missing_heart_rate_is_a_dash_and_a_gap_not_zero(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            # The trainer is connected as the heart-rate source but reports none: 0 on the wire.
            as_a_game(bridge, {"t": "sim_power", "watts": 150}, {"t": "sensors", "heart_rate": "trainer"})
            b.wait_for(lambda: (b.number("power") or 0) > 100, "live power")
            b.wait_for(lambda: b.element("src-heart_rate").find_element("css selector", ".dot-on"), "the source")
            for _ in range(8):
                self.assertEqual(b.text("heart-rate"), "–")
                time.sleep(0.25)
            self.assertEqual(b.chart_pixels("--heart"), 0, "a heart-rate line was drawn")

    def test_a_target_the_trainer_cannot_take_is_marked_refused(self):
        b = self.browser
        data_only = ftms_trainer(characteristics=["2AD2"])  # Indoor Bike Data, no control point
        with World(data_only) as world, Bridge(env=world.env("info")) as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "connect", "id": KICKR}, {"t": "erg", "watts": 220})
            b.wait_for(lambda: b.text("trainer-control") == "control: none", "the trainer without control", timeout=10)
            b.wait_for(lambda: b.element("mode-tag").get_attribute("data-status") == "refused", "the refusal")
            self.assertEqual(b.text("mode-tag"), "ERG 220 W")
            self.assertIn("takes no targets", b.text("mode-status"))

    def test_a_trainer_that_refuses_control_marks_the_target_refused(self):
        b = self.browser
        with World(ftms_trainer(reject_opcodes=[0], reject_result=5)) as world, \
                Bridge(env=world.env("info")) as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "connect", "id": KICKR}, {"t": "erg", "watts": 220})
            b.wait_for(lambda: b.element("mode-tag").get_attribute("data-status") == "refused", "the refusal",
                       timeout=10)
            self.assertIn("refused", b.text("mode-status"))
            self.assertIn("control refused", b.text("trainer-note"))

    def test_light_theme_follows_the_system(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            background = lambda: b.driver.execute_script("return getComputedStyle(document.body).backgroundColor")
            b.colour_scheme("dark")
            self.assertEqual(background(), "rgb(16, 21, 28)")
            b.colour_scheme("light")
            self.assertEqual(background(), "rgb(243, 245, 248)")
            b.viewport(390, 844, mobile=True)
            time.sleep(1)
            b.screenshot("status-page-phone-light.png")

    def test_fields_take_plain_numbers_with_a_comma_and_refuse_the_rest(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            b.submit("grade", "2,5")
            b.wait_for(lambda: b.text("mode-tag") == "Grade 2.5 %", "grade 2.5 %")
            for text in ("1e3", "-5", "70000", "12 5", "0x10"):
                b.submit("erg-watts", text)
                self.assertEqual(b.text("erg-watts-note"), "a whole number, 0–65535 W", text)
                self.assertEqual(b.element("erg-watts").get_attribute("aria-invalid"), "true")
            b.submit("weight", "1e3")
            self.assertEqual(b.text("weight-note"), "20–300 kg")
            time.sleep(0.6)  # two states at most: nothing refused was sent
            self.assertEqual(b.text("mode-tag"), "Grade 2.5 %")
            b.submit("erg-watts", "180")
            b.wait_for(lambda: b.text("mode-tag") == "ERG 180 W", "ERG 180 W")
            self.assertEqual(b.text("erg-watts-note"), "")

    def test_ride_summary_of_a_steady_ride(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "rider", "weight": 80}, {"t": "erg", "watts": 200})
            b.wait_for(lambda: b.text("ride-time") == "0:04", "four seconds of riding", timeout=10)
            three = b.number("ride-3s")
            self.assertTrue(190 <= three <= 210, three)
            self.assertTrue(190 <= b.number("ride-avg") <= 210)
            self.assertGreaterEqual(b.number("ride-max"), b.number("ride-avg"))
            self.assertTrue(0.6 <= b.number("ride-work") <= 1.0, b.text("ride-work"))
            self.assertAlmostEqual(b.number("ride-wkg"), b.number("ride-3s") / 80, delta=0.06)


if __name__ == "__main__":
    unittest.main()
