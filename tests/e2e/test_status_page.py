"""The status page in a real browser (headless Chromium), against the real binary."""

import os
import socket
import subprocess
import time
import unittest

from bridge import Bridge, command, virtual_env
from browser import Browser

HERE = os.path.dirname(os.path.abspath(__file__))
KICKR = "C4:DE:11:22:33:44"
HRM = "EC:11:27:00:00:2A"
BROKEN = "B0:00:00:00:00:01"
FLAKY_KICKR = "AA:00:00:00:00:05"


def world(name):
    return virtual_env(os.path.join(HERE, "worlds", name))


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
            self.assertEqual(b.text("trainer-device"), "none")
            b.click("connect-sim")
            b.wait_for(lambda: b.text("trainer-control") == "sim", "the simulated trainer")
            b.submit("erg-watts", 200)
            b.wait_for(lambda: (b.number("power") or 0) >= 194, "power to reach 200 W")
            self.assertLessEqual(b.number("power"), 206)
            b.wait_for(lambda: b.element("chart").get_attribute("data-erg-drawn") == "true", "the ERG line")
            self.assertGreater(b.erg_pixels(), 50, "no pixel of the chart is in the ERG line's colour")
            b.click("disconnect")
            b.wait_for(lambda: b.text("trainer-device") == "none", "the trainer to go")

    def test_scan_connect_choose_sources_and_see_errors_in_a_virtual_world(self):
        b = self.browser
        with Bridge(env=world("status-page.json")) as bridge:
            b.open(self.page_url(bridge))
            b.click("scan")
            b.wait_for(lambda: len(b.driver.find_elements("css selector", "#scan-table tbody tr")) >= 6,
                       "the scan result", timeout=15)
            row = b.scan_row(KICKR)
            self.assertIn("KICKR CORE 1234", row.text)
            self.assertIn("trainer", row.text)
            self.assertIn("-48 dBm", row.text)

            # A trainer that cannot be connected: its error and the bridge's warning both show.
            b.click_in_row(BROKEN, "button.connect")
            b.wait_for(lambda: "connect failed" in b.text("errors"), "the connect error", timeout=15)
            b.wait_for(lambda: "connect failed" in b.text("log"), "the bridge's warning")
            self.assertRegex(b.element("errors").find_element("css selector", "li time").text, r"\d\d:\d\d:\d\d")

            b.click_in_row(KICKR, "button.connect")
            b.wait_for(lambda: b.text("trainer-device") == "KICKR CORE 1234", "the FTMS trainer", timeout=15)
            b.wait_for(lambda: b.text("trainer-control") == "ftms", "control through FTMS")

            b.click_in_row(HRM, "button[data-use='heart_rate']")
            b.wait_for(lambda: b.number("heart-rate") == 128, "the strap's heart rate", timeout=15)
            self.assertIn("HRM-Pro 42", b.text("src-heart_rate"))
            self.assertIn("trainer", b.text("src-power"), "choosing one source keeps the others")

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

    def test_banner_when_the_bridge_stops_and_reconnection_when_it_is_back(self):
        b = self.browser
        with Bridge("--sim") as bridge:
            port = bridge.port
            b.open(self.page_url(bridge))
            self.assertFalse(b.element("banner").is_displayed())
        b.wait_for(lambda: b.element("banner").is_displayed(), "the banner")
        self.assertEqual(b.text("link-state"), "not connected")
        with Bridge("--sim", "--port", str(port)):
            b.wait_for(lambda: b.text("link-state") == "connected", "reconnection", timeout=15)
            self.assertFalse(b.element("banner").is_displayed())
            b.wait_for(lambda: b.text("trainer-device") == "Simulated trainer", "telemetry again")


if __name__ == "__main__":
    unittest.main()
