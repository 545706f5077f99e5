"""The status page in a real browser (headless Chromium), against the real binary."""

import asyncio
import gzip
import json
import os
import signal
import socket
import subprocess
import time
import unittest

import websockets
from selenium.webdriver.common.keys import Keys

from bridge import Bridge, command, virtual_env
from browser import SCREENS, Browser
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


def http_status(port, path="/", host=None, method="GET"):
    """The status line's code of one raw request, sent as a page elsewhere could send it."""
    host = host or f"127.0.0.1:{port}"
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return int(reply.split(b" ")[1])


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

    def test_only_local_names_and_known_paths_and_nothing_leaves_the_machine(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            port = bridge.port
            self.assertEqual(http_status(port, host=f"evil.example:{port}"), 403)
            self.assertEqual(http_status(port, "/nope"), 404)
            self.assertEqual(http_status(port, "/", method="POST"), 405)
            for host in (f"localhost:{port}", f"[::1]:{port}"):
                self.assertEqual(http_status(port, host=host), 200, host)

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
            self.assertEqual(b.text("weight-note"), "1–500 kg")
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


SILENT_KICKR = "C0:00:00:00:00:01"
SILENT_METER = "C0:00:00:00:00:02"
CAPPED = "C0:00:00:00:00:03"
ONCE_REFUSING = "C0:00:00:00:00:04"
STEADY_METER = "C0:00:00:00:00:05"


def raw_get(port, path="/", headers=()):
    """The status, headers and body of one plain request."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", *headers, "", ""]
        s.sendall("\r\n".join(lines).encode())
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    head, _, body = reply.partition(b"\r\n\r\n")
    status_line, *header_lines = head.decode().split("\r\n")
    fields = {name.lower(): value.strip() for name, value in (h.split(":", 1) for h in header_lines)}
    return int(status_line.split()[1]), fields, body


class RideScreen(unittest.TestCase):
    """What a rider needs from the page mid-ride, on a laptop and on two phones."""

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.browser.screen(1280, 800)
        self.browser.colour_scheme("")
        self.browser.driver.get("about:blank")
        self.browser.driver.get_log("browser")

    def page_url(self, bridge):
        return f"http://127.0.0.1:{bridge.port}/"

    def on_each_screen(self, name, check):
        """Runs `check` at each screen size and keeps a screenshot of each."""
        b = self.browser
        for width, height in SCREENS:
            with self.subTest(screen=f"{width}x{height}"):
                b.screen(width, height)
                time.sleep(0.3)  # a redraw or two at the new size
                check(width, height)
                b.screenshot(f"{name}-{width}x{height}.png")
        b.screen(1280, 800)

    def all_controls(self):
        """Chooses the view with every control, which a phone otherwise leaves once power shows."""
        b = self.browser
        if b.element("ride-toggle").get_attribute("aria-pressed") != "true":
            b.click("ride-toggle")
        b.click("ride-toggle")

    def watch_power_fall_silent(self, what):
        """Watches power until the page calls it silent; fails if a 0 shows as live on the way."""
        b = self.browser
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            power, note = b.text("power"), b.text("power-fresh")
            self.assertNotEqual(power, "0", f"a silent {what} shown as a live 0 W")
            if note.startswith("no data for"):
                return
            time.sleep(0.1)
        self.fail(f"the page never said that the {what} sends no data")

    def assert_power_silent(self, dot_of):
        b = self.browser
        self.assertEqual(b.text("power"), "–")
        self.assertRegex(b.text("power-fresh"), r"^no data for \d+ s$")
        self.assertGreaterEqual(int(b.text("power-fresh").split()[3]), 3)
        self.assertIn("dot-stale", b.element(dot_of).get_attribute("class"))
        self.assertIn("Gaps where power had no data", b.element("chart").get_attribute("aria-label"))

    # 1. A source that stops sending is not live.
    def test_a_power_meter_that_falls_silent_shows_no_data_not_zero(self):
        b = self.browser
        with Bridge("--sim", env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "sim_power", "watts": 150},
                      {"t": "sensors", "power": SILENT_METER, "cadence": "auto", "heart_rate": "none"})
            b.wait_for(lambda: (b.number("power") or 0) > 180, "the meter's power", timeout=15)
            self.watch_power_fall_silent("power meter")
            self.on_each_screen("silent-meter", lambda w, h: self.assert_power_silent("src-power-dot"))
            self.assertEqual(b.console_errors(), [])

    # The Bluetooth trainer's driver must tell when its data last came for this one.
    @unittest.expectedFailure
    def test_a_trainer_that_falls_silent_shows_no_data_not_zero(self):
        b = self.browser
        with Bridge("--device", SILENT_KICKR, env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))
            b.wait_for(lambda: (b.number("power") or 0) > 150, "the trainer's power", timeout=15)
            self.watch_power_fall_silent("trainer")

            def silent(width, height):
                self.assert_power_silent("trainer-state")
                self.assertEqual(b.text("speed"), "–")
            self.on_each_screen("silent-trainer", silent)

    # 2. Readable from the saddle: power the biggest thing on screen, the target beside it.
    def test_the_ride_view_makes_power_readable_from_two_metres(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "erg", "watts": 200})
            b.wait_for(lambda: (b.number("power") or 0) > 150, "power")
            b.click("ride-toggle")
            b.wait_for(lambda: b.element("ride-toggle").get_attribute("aria-pressed") == "true", "the ride view")

            def readable(width, height):
                power = b.digit_height("power")
                target = b.digit_height("mode-value")
                print(f"\npower digits at {width}x{height}: {power:.0f} px, target {target:.0f} px", flush=True)
                self.assertGreaterEqual(power, 0.12 * height)
                if width >= 1000:
                    self.assertGreaterEqual(power, 100)
                self.assertGreaterEqual(target, 0.4 * power, "the target is not of comparable size")
                for other in ("cadence", "heart-rate", "speed"):
                    self.assertLess(b.digit_height(other), power)
                self.assertEqual(b.text("mode-tag"), "ERG 200 W")
                page_width, page_height, view_width, view_height = b.fits_one_screen()
                self.assertLessEqual(page_width, view_width)
                self.assertLessEqual(page_height, view_height, "the ride view scrolls")
                self.assertTrue(b.element("ride-toggle").is_displayed(), "the controls are not one tap away")
            self.on_each_screen("ride-view", readable)

            # The V key switches back to every control.
            b.driver.find_element("css selector", "body").send_keys("v")
            b.wait_for(lambda: b.element("scan").is_displayed(), "the controls again")

    # 3. Arrow keys on a source selector do not switch a live source.
    def test_arrow_keys_on_a_source_selector_switch_nothing(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))

            def arrows(width, height):
                select = b.element("source-power")
                select.send_keys(Keys.ARROW_DOWN)
                select.send_keys(Keys.ARROW_DOWN)
                time.sleep(1.0)  # four telemetry messages
                sources = b.driver.execute_script("return document.getElementById('src-power').textContent")
                self.assertIn("Simulated trainer", sources, "the power source was switched by arrow keys")
                self.assertTrue((b.number("power") or 0) >= 0)
                # The choice waits for its Use button.
                self.assertIn("pending", b.element("src-power").get_attribute("class"))
                self.assertTrue(b.element("src-power").find_element("css selector", "button.use-source").is_enabled())
                b.driver.find_element("css selector", "body").click()
            self.on_each_screen("arrow-keys", arrows)

    # 4. Two quick "use as" clicks both count.
    def test_two_quick_use_as_clicks_both_count(self):
        b = self.browser
        with Bridge("--sim", env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))
            b.click("scan")
            b.wait_for(lambda: len(b.scan_rows()) >= 6, "the scan result", timeout=15)

            def two_clicks(width, height):
                self.all_controls()
                as_a_game(bridge, {"t": "sensors", "power": "trainer", "cadence": "auto", "heart_rate": "none"})
                b.wait_for(lambda: "in use" not in b.scan_row(HRM).text, "no sources in use")
                b.click_in_row(HRM, "button[data-use='heart_rate']")
                b.click_in_row(STEADY_METER, "button[data-use='power']")
                b.wait_for(lambda: b.number("heart-rate") == 128 and (b.number("power") or 0) > 150,
                           "both sources", timeout=15)
                time.sleep(1.0)
                self.assertEqual(b.number("heart-rate"), 128, "the first choice was lost")
                self.assertIn("in use: heart rate", b.scan_row(HRM).text)
                self.assertIn("in use: power", b.scan_row(STEADY_METER).text)
            self.on_each_screen("two-clicks", two_clicks)

    # 5. A reload keeps the ride summary.
    def test_a_reload_keeps_the_ride_summary(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            b.click("ride-reset")
            as_a_game(bridge, {"t": "erg", "watts": 200})
            b.wait_for(lambda: b.text("ride-time") == "0:03", "three seconds of riding", timeout=10)

            def reloaded(width, height):
                # Read as text: a phone's ride view leaves the summary out of sight.
                work = float(b.text_content("ride-work"))
                b.open(self.page_url(bridge))
                self.assertGreaterEqual(b.text_content("ride-time"), "0:03")
                self.assertGreaterEqual(float(b.text_content("ride-work")), work)
            self.on_each_screen("reloaded", reloaded)

    # 6. Who set the mode in force.
    def test_who_set_the_mode_shows_beside_it(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))

            def origin(width, height):
                b.open(self.page_url(bridge))
                self.all_controls()
                b.submit("erg-watts", 210)
                b.wait_for(lambda: b.text("mode-tag") == "ERG 210 W", "the page's ERG")
                self.assertEqual(b.text("mode-origin"), "set on this page")
                as_a_game(bridge, {"t": "sim", "grade": 3})
                b.wait_for(lambda: b.text("mode-tag") == "Grade 3.0 %", "the game's grade")
                self.assertEqual(b.text("mode-origin"), "set by a game")
            self.on_each_screen("mode-origin", origin)

    # 7. A scan started elsewhere is joined and its result shown.
    def test_a_scan_started_by_a_game_is_joined(self):
        b = self.browser
        with Bridge(env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))

            def joined(width, height):
                b.open(self.page_url(bridge))
                as_a_game(bridge, {"t": "scan"})
                b.wait_for(lambda: len(b.scan_rows()) >= 6, "the game's scan result", timeout=15)
                self.assertTrue(b.element("scan").is_enabled())
                self.assertIn("devices", b.text("scan-state"))
            self.on_each_screen("joined-scan", joined)

    # 8 and 12. WCAG 2.1 AA in both themes, as axe-core finds it.
    def test_no_serious_accessibility_violation_in_either_theme(self):
        b = self.browser
        with Bridge("--sim", env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "erg", "watts": 200})
            b.click("scan")
            b.wait_for(lambda: len(b.scan_rows()) >= 6, "the scan result", timeout=15)
            b.submit("grade", "x")  # a field error shows too

            for scheme in ("dark", "light"):
                b.colour_scheme(scheme)

                def accessible(width, height):
                    for view in ("all controls", "ride view"):
                        if (b.element("ride-toggle").get_attribute("aria-pressed") == "true") != (view == "ride view"):
                            b.click("ride-toggle")
                        violations = b.axe_violations()
                        print(f"\naxe, {scheme} theme, {width}x{height}, {view}: "
                              f"{len(violations)} serious or critical", flush=True)
                        self.assertEqual(violations, [], view)
                self.on_each_screen(f"axe-{scheme}", accessible)

    # 9. The connection's words agree with what is seen.
    def test_a_frozen_bridge_is_not_called_connected(self):
        if os.environ.get("SPOKEWIRE_WINE"):
            self.skipTest("Wine's process is not the bridge's: it cannot be frozen with a signal")
        b = self.browser
        with Bridge() as bridge:
            b.open(self.page_url(bridge))
            self.assertEqual(b.text("link-state"), "bridge connected")
            self.assertEqual(b.text("trainer-device"), "no trainer")
            self.assertFalse(b.element("trainer-control").is_displayed())
            b.click("connect-sim")
            b.wait_for(lambda: "dot-on" in b.element("trainer-state").get_attribute("class"), "the trainer")
            os.kill(bridge.proc.pid, signal.SIGSTOP)
            try:
                def frozen(width, height):
                    b.wait_for(lambda: b.text("link-state") == "bridge not answering", "the frozen bridge", timeout=5)
                    self.assertNotIn("dot-on", b.element("trainer-state").get_attribute("class"))
                self.on_each_screen("frozen", frozen)
            finally:
                os.kill(bridge.proc.pid, signal.SIGCONT)

    # 10. On a phone, the buttons that connect a trainer come first.
    def test_on_a_phone_scan_is_on_the_first_screen(self):
        b = self.browser
        with Bridge() as bridge:
            def first_screen(width, height):
                b.open(self.page_url(bridge))
                self.assertLessEqual(b.box("scan")[3], height, "Scan is below the first screen")
                self.assertLessEqual(b.box("connect-sim")[3], height)
            self.on_each_screen("first-screen", first_screen)

    # 11. The target drawn is the one the trainer holds, and its tag goes with it.
    # Passes once "confirmed" is the target the trainer took rather than the one asked for.
    @unittest.expectedFailure
    def test_the_target_shown_is_the_one_the_trainer_holds(self):
        b = self.browser
        with Bridge("--device", CAPPED, env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))
            b.wait_for(lambda: b.text("trainer-device") == "CAPPED TRAINER", "the capped trainer", timeout=15)
            as_a_game(bridge, {"t": "erg", "watts": 2500})
            b.wait_for(lambda: b.element("mode-tag").get_attribute("data-status") == "confirmed", "the answer",
                       timeout=10)

            def held(width, height):
                self.assertEqual(b.text("mode-tag"), "ERG 2000 W")
                self.assertIn("asked 2500 W", b.text("mode-status"))
                self.assertIn("ERG target 2000 W", b.element("chart").get_attribute("aria-label"))
            self.on_each_screen("held-target", held)

    def test_the_chart_tag_of_a_target_goes_when_it_ends(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "erg", "watts": 200})
            b.wait_for(lambda: b.element("chart").get_attribute("data-erg-drawn") == "true", "the target line")
            b.wait_for(lambda: b.element("chart").get_attribute("data-erg-tag") == "left", "the tag at the left")
            as_a_game(bridge, {"t": "sim", "grade": 1})

            def gone(width, height):
                b.wait_for(lambda: b.element("chart").get_attribute("data-erg-tag") == "none", "the tag gone")
            self.on_each_screen("target-ended", gone)

    # 12. Screen readers hear refusals and field errors; every button has a name of its own.
    def test_refusals_and_field_errors_are_announced_and_buttons_named_apart(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))

            def announced(width, height):
                b.open(self.page_url(bridge))
                self.all_controls()
                b.submit("erg-watts", "x")
                b.wait_for(lambda: "0–65535 W" in b.text_content("announce"), "the field error announced")
                self.assertEqual(b.element("announce").get_attribute("aria-live"), "polite")
                names = b.driver.execute_script(
                    "return [...document.querySelectorAll('button')].filter((e) => e.offsetParent !== null)"
                    ".map((e) => e.getAttribute('aria-label') || e.textContent.trim())")
                duplicates = {n for n in names if names.count(n) > 1 and not n.startswith("use as")}
                self.assertEqual(duplicates, set(), names)
                for dot in ("trainer-state", "src-power-dot"):
                    self.assertTrue(b.element(dot).get_attribute("aria-label"), dot)
            self.on_each_screen("announced", announced)

    # 13. The small things.
    def test_a_granted_trainer_clears_the_refusal_error(self):
        b = self.browser
        with Bridge(env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "connect", "id": ONCE_REFUSING}, {"t": "erg", "watts": 180})
            b.wait_for(lambda: "refused control" in b.text("errors"), "the refusal", timeout=15)
            b.wait_for(lambda: b.element("mode-tag").get_attribute("data-status") == "confirmed", "control at last",
                       timeout=20)
            self.on_each_screen("granted", lambda w, h: self.assertNotIn("refused control", b.text("errors")))

    def test_simulated_sensors_show_no_correction_and_a_minus_sign_is_taken(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "sim_power", "watts": 150},
                      {"t": "sensors", "power": "sim", "cadence": "sim", "heart_rate": "sim"})
            b.wait_for(lambda: b.number("heart-rate"), "the simulated sensors")

            def nits(width, height):
                self.all_controls()
                self.assertFalse(b.element("correction").is_displayed())
                b.submit("grade", "\u22122,5")
                b.wait_for(lambda: b.text("mode-tag") == "Grade -2.5 %", "a grade with a Unicode minus")
                b.submit("grade", "0")
                b.wait_for(lambda: b.text("mode-tag") == "Grade 0.0 %", "grade 0")
            self.on_each_screen("nits", nits)

    def test_the_page_is_gzipped_tagged_and_revalidated(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            total, packed = 0, 0
            for path in ("/", "/app.js", "/app.css", "/icon.svg"):
                status, plain_headers, body = raw_get(bridge.port, path)
                self.assertEqual(status, 200)
                total += len(body)
                status, headers, gz = raw_get(bridge.port, path, ["Accept-Encoding: gzip, deflate, br"])
                self.assertEqual((status, headers.get("content-encoding")), (200, "gzip"), path)
                self.assertEqual(gzip.decompress(gz), body, path)
                packed += len(gz)
                self.assertEqual(headers["cache-control"], "no-cache")
                status, _, nothing = raw_get(bridge.port, path,
                                             ["Accept-Encoding: gzip", f"If-None-Match: {headers['etag']}"])
                self.assertEqual((status, nothing), (304, b""), path)
            print(f"\nthe page: {total} bytes, {packed} gzipped", flush=True)
            self.assertLess(total, 60_000)

            def loads(width, height):
                b.open(self.page_url(bridge))
                self.assertEqual(b.console_errors(), [])
            self.on_each_screen("gzipped", loads)
