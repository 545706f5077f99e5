"""The status page as a ride screen, in headless Chromium against the real binary: each case is a
fault a rider met, checked on a laptop and on two phones, with a screenshot of each."""

import gzip
import os
import signal
import socket
import time
import unittest

from selenium.webdriver.common.keys import Keys

from bridge import Bridge
from browser import SCREENS, Browser
from test_status_page import HRM, as_a_game, world


SILENT_KICKR = "C0:00:00:00:00:01"
SILENT_METER = "C0:00:00:00:00:02"
CAPPED = "C0:00:00:00:00:03"
ONCE_REFUSING = "C0:00:00:00:00:04"
STEADY_METER = "C0:00:00:00:00:05"
ERG_FAILING = "C0:00:00:00:00:06"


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
        if not b.exists("ride-toggle"):
            return  # a page without a ride view
        if b.element("ride-toggle").get_attribute("aria-pressed") != "true":
            b.click("ride-toggle")
        b.click("ride-toggle")

    def watch_power_fall_silent(self, what):
        """Watches power until the page calls it silent; fails if a 0 shows as live on the way."""
        b = self.browser
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            power = b.text("power")
            note = b.text("power-fresh") if b.exists("power-fresh") else ""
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

    # The Bluetooth trainer's driver tells when its data last came.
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
                # Both before the bridge's next telemetry could show the first.
                b.driver.execute_script(
                    "document.querySelector(`#scan-list li[data-id='${arguments[0]}'] button[data-use='heart_rate']`).click();"
                    "document.querySelector(`#scan-list li[data-id='${arguments[1]}'] button[data-use='power']`).click();",
                    HRM, STEADY_METER)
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
                    for view in ("all controls", "ride view") if b.exists("ride-toggle") else ("the page",):
                        if view != "the page" and \
                                (b.element("ride-toggle").get_attribute("aria-pressed") == "true") != (view == "ride view"):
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
    # "confirmed" is the target the trainer took rather than the one asked for.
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

    def test_the_log_speaks_of_targets_as_the_rider_does(self):
        b = self.browser
        with Bridge(env=world("ride-screen.json")) as bridge:
            b.open(self.page_url(bridge))
            as_a_game(bridge, {"t": "connect", "id": ERG_FAILING})
            b.wait_for(lambda: b.text("power") == "150", "the trainer's power", timeout=20)
            self.all_controls()
            b.submit("erg-watts", "230")
            b.wait_for(lambda: "erg 230 W" in b.text("log"), "the trainer's failure in the log", timeout=20)

            def readable(width, height):
                log = b.text("log")
                for internal in ("SetMode(", "Erg {", "Sim {", "watts:"):
                    self.assertNotIn(internal, log)
            self.on_each_screen("log-words", readable)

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



if __name__ == "__main__":
    unittest.main()
