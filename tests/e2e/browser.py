"""Drives Debian's Chromium through chromedriver, headless, for the status page tests."""

import json
import os
import shutil
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WIDTH, HEIGHT = 1280, 800
HERE = os.path.dirname(os.path.abspath(__file__))
# A laptop, and two phones held upright.
SCREENS = ((1280, 800), (390, 844), (360, 740))


def axe_source():
    """axe-core's script, installed by npm into the build tree (or a cache when run by hand)."""
    prefix = os.environ.get("SPOKEWIRE_AXE_PREFIX") or os.path.join(
        os.path.expanduser("~"), ".cache", "spokewire-npm")
    script = os.path.join(prefix, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(script):
        subprocess.run(["bash", os.path.join(HERE, "..", "..", "scripts", "install_axe_core.sh"), prefix], check=True)
    with open(script, encoding="utf-8") as file:
        return file.read()


def output_dir():
    """Where screenshots go: the ctest build folder, or a temporary one when run by hand."""
    path = os.environ.get("SPOKEWIRE_E2E_OUTPUT") or os.path.join(tempfile.gettempdir(), "spokewire-e2e")
    os.makedirs(path, exist_ok=True)
    return path


class Browser:
    """One headless Chromium with a fresh profile, its console and network logged."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="spokewire-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in (
                "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                # The test machine has no network: anything that looks names up would hang.
                "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-default-apps",
                "--disable-extensions", "--no-default-browser-check", "--disable-features=Translate,MediaRouter",
                "--hide-scrollbars", f"--window-size={WIDTH},{HEIGHT}", f"--user-data-dir={self.profile}"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(20)
        self.viewport(WIDTH, HEIGHT)

    def viewport(self, width, height, mobile=False):
        """The viewport itself, whatever the window decorations take; a phone's when `mobile`."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": mobile})

    def colour_scheme(self, scheme):
        """The system's light or dark preference as the page sees it; "" for the default."""
        features = [{"name": "prefers-color-scheme", "value": scheme}] if scheme else []
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": features})

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def screen(self, width, height):
        """One of SCREENS: a phone's (touch, mobile) below 500 px."""
        self.viewport(width, height, mobile=width < 500)

    def open(self, url):
        self.driver.get(url)
        # (An older page says only "connected".)
        self.wait_for(lambda: self.element("link-state").get_attribute("data-state") == "live"
                      or self.text("link-state") == "connected", "the page's socket to open and telemetry to come")

    # ------------------------------------------------------------ reading the page

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.element(element_id).text

    def exists(self, element_id):
        return bool(self.driver.find_elements(By.ID, element_id))

    def text_content(self, element_id):
        """The text of an element even where it is not drawn (a region for screen readers)."""
        return self.element(element_id).get_attribute("textContent")

    def number(self, element_id):
        """The big number shown in an element, or None for a dash."""
        text = self.text(element_id).lstrip("+")
        try:
            return float(text)
        except ValueError:
            return None

    def wait_for(self, condition, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        last_error = None
        while time.monotonic() < deadline:
            try:
                value = condition()
                if value:
                    return value
            except (StaleElementReferenceException, ValueError) as error:
                last_error = error
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what} (last error: {last_error})")

    # ------------------------------------------------------------ acting on it

    def click(self, element_id):
        self.element(element_id).click()

    def download_to(self, folder):
        """Where a download the page starts is saved, without asking."""
        os.makedirs(folder, exist_ok=True)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})

    def submit(self, input_id, value):
        field = self.element(input_id)
        field.clear()
        field.send_keys(str(value))
        field.find_element(By.XPATH, "./ancestor::form//button[@type='submit']").click()

    def scan_rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#scan-list li")

    def scan_row(self, device_id):
        return self.driver.find_element(By.CSS_SELECTOR, f"#scan-list li[data-id='{device_id}']")

    def click_in_row(self, device_id, selector):
        """Clicks a button of one scanned device, scrolled into view."""
        button = self.scan_row(device_id).find_element(By.CSS_SELECTOR, selector)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
        button.click()

    # ------------------------------------------------------------ what the browser saw

    def console_errors(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def requested_urls(self):
        """Every URL the page asked for (HTTP and WebSocket) since the last call."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            params = message.get("params", {})
            if message.get("method") == "Network.requestWillBeSent":
                urls.append(params["request"]["url"])
            elif message.get("method") == "Network.webSocketCreated":
                urls.append(params["url"])
        return urls

    def erg_pixels(self):
        """How many pixels of the chart are drawn in the ERG line's colour."""
        return self.chart_pixels("--erg")

    def chart_pixels(self, colour_variable):
        """How many pixels of the chart are drawn in the colour of a CSS variable."""
        return self.driver.execute_script("""
            const canvas = document.getElementById('chart');
            const colour = getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim();
            const probe = document.createElement('canvas').getContext('2d');
            probe.fillStyle = colour;
            const [r, g, b] = probe.fillStyle.match(/[0-9a-f]{2}/gi).map((h) => parseInt(h, 16));
            const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let count = 0;
            for (let i = 0; i < pixels.length; i += 4) {
              if (pixels[i] === r && pixels[i + 1] === g && pixels[i + 2] === b && pixels[i + 3] === 255) count += 1;
            }
            return count;
        """, colour_variable)

    def small_tap_targets(self, least=44):
        """The visible buttons, fields and selectors less than `least` pixels high or wide."""
        return self.driver.execute_script("""
            return [...document.querySelectorAll('button, input, select')]
              .filter((e) => e.offsetParent !== null)
              .map((e) => [e.id || e.textContent.trim() || e.tagName, e.getBoundingClientRect()])
              .filter(([, r]) => r.height < arguments[0] || r.width < arguments[0])
              .map(([name, r]) => `${name} ${Math.round(r.width)}x${Math.round(r.height)}`);
        """, least)

    def select(self, select_id, value):
        Select(self.element(select_id)).select_by_value(value)

    def value(self, element_id):
        return self.element(element_id).get_attribute("value")

    def fits_one_screen(self):
        return self.driver.execute_script(
            "const d = document.documentElement;"
            "return [d.scrollWidth, d.scrollHeight, window.innerWidth, window.innerHeight];")

    def digit_height(self, element_id):
        """The height in CSS pixels of the ink of the digits an element shows."""
        return self.driver.execute_script("""
            const element = document.getElementById(arguments[0]);
            const style = getComputedStyle(element);
            const context = document.createElement('canvas').getContext('2d');
            context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
            const m = context.measureText('0123456789');
            return m.actualBoundingBoxAscent + m.actualBoundingBoxDescent;
        """, element_id)

    def box(self, element_id):
        """The element's box in the viewport: left, top, right, bottom."""
        return self.driver.execute_script(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom];", element_id)

    def axe_violations(self, least="serious"):
        """axe-core's WCAG 2.1 A and AA violations at or above an impact, run inside the page."""
        if not self.driver.execute_script("return Boolean(window.axe)"):
            self.driver.execute_script(axe_source())
        impacts = ["minor", "moderate", "serious", "critical"]
        violations = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']}})
              .then((r) => done(r.violations.map((v) => ({id: v.id, impact: v.impact,
                                                       nodes: v.nodes.map((n) => n.target.join(' '))}))))
              .catch((e) => done([{id: 'axe failed', impact: 'critical', nodes: [String(e)]}]));
        """)
        return [v for v in violations if impacts.index(v["impact"] or "minor") >= impacts.index(least)]

    def screenshot(self, name):
        path = os.path.join(output_dir(), name)
        self.driver.save_screenshot(path)
        print(f"\nscreenshot: {path}", flush=True)
        return path
