"""The console in a real browser: headless chromium driven by selenium,
against the virtual device, with the device's transfer log as the judge."""

import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(__file__))
from console_support import CTL, Attacker, Console, can_be_another_user  # noqa: E402

SCREENSHOT = os.environ.get("AFETUNE_SCREENSHOT")

# Resource and command id of the parameters the tests write (SmartHome).
SPKVOL = (24, 1)
MICVOL = (24, 2)


def single(text):
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1400,1000", "--no-first-run", "--disable-extensions",
              "--disable-background-networking", "--disable-sync"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class ConsoleInBrowser(unittest.TestCase):
    vdev_args = ()
    ctl_args = ()

    def setUp(self):
        self.c = Console(vdev_args=self.vdev_args, ctl_args=self.ctl_args)
        self.b = browser()
        # The page rebuilds its controls after a device change or a restore.
        self.wait = WebDriverWait(self.b, 15, ignored_exceptions=[StaleElementReferenceException])

    def tearDown(self):
        self.b.quit()
        self.c.close()

    def open(self):
        self.b.get(self.c.url)
        self.wait.until(lambda b: b.find_element(By.ID, "device-state").text == "connected")
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "[data-param='SPKVOL']"))

    def settled(self):
        """Waits for a request the page sends after everything it has sent
        so far: it waits for the device's lock behind any write sent
        before it, so on its answer those writes are in the log."""
        self.b.execute_async_script(
            "const done = arguments[0]; getJson('/api/params?device=' + state.device)"
            ".then(() => done(), () => done());")

    def value_of(self, name):
        return self.b.find_element(By.CSS_SELECTOR, "[data-value='%s']" % name).text

    def writes_to(self, target):
        return [(bits, t) for (res, cmd, bits, t) in self.c.writes() if (res, cmd) == target]

    def console_errors(self, refused=False):
        """Errors in the browser's console; with `refused`, beyond the refusals
        (422) that the test asked for."""
        return [e for e in self.b.get_log("browser") if e["level"] == "SEVERE" and not (
            refused and e["source"] == "network" and "status of 422" in e["message"])]


class Page(ConsoleInBrowser):
    vdev_args = ("--set=DOAANGLE=123", "--set=VOICEACTIVITY=1", "--set=AGCGAIN=42.5",
                 "--set=SPKVOL=70")

    def test_shows_every_readable_value_as_the_device_has_it(self):
        self.open()
        self.assertEqual(self.console_errors(), [])
        readable = self.b.execute_script(
            "return state.params.filter(p => p.access !== 'write-only').map(p => p.name)")
        self.assertEqual(len(readable), 51)
        types = self.b.execute_script(
            "return Object.fromEntries(state.params.map(p => [p.name, p.type]))")
        for name in readable:
            with self.subTest(name):
                shown = self.value_of(name)
                device = self.c.afetune(name).stdout.strip().split(":", 1)[1]
                if types[name] == "float":
                    # The same single-precision value, whichever digits show it.
                    self.assertEqual(single(shown), single(device))
                    self.assertLessEqual(len(shown), len(device))
                else:
                    self.assertEqual(shown, device)
        groups = [e.get_attribute("data-group")
                  for e in self.b.find_elements(By.CSS_SELECTOR, "[data-group]")]
        self.assertEqual(groups, ["echo", "agc", "beam", "noise", "vad", "output"])
        row = self.b.find_element(By.CSS_SELECTOR, "tr[data-row='SPKVOL']").text
        for part in ("SPKVOL", "int", "0 … 150", "read-write"):
            self.assertIn(part, row)

    def test_live_values_and_their_pictures(self):
        self.open()
        live = {n: self.b.find_element(By.CSS_SELECTOR, "[data-live='%s']" % n)
                for n in ("DOAANGLE", "VOICEACTIVITY", "AGCGAIN")}
        self.wait.until(lambda b: live["DOAANGLE"].text == "123")
        self.assertEqual(live["VOICEACTIVITY"].text, "1")
        self.assertEqual(live["AGCGAIN"].text, "42.5")
        self.assertEqual(self.b.find_element(By.ID, "needle").get_attribute("transform"),
                         "rotate(123)")
        self.assertIn("on", self.b.find_element(By.ID, "lamp").get_attribute("class"))
        # Live values follow the device: afetune changes AGCGAIN beside the page.
        r = self.c.afetune("AGCGAIN", "7.25")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.wait.until(lambda b: live["AGCGAIN"].text == "7.25")
        self.assertEqual(self.console_errors(), [])

    def test_a_slider_writes_one_transfer_with_its_value_and_shows_the_read_back(self):
        self.open()
        before = len(self.c.writes())
        slider = self.b.find_element(By.CSS_SELECTOR, "[data-slider='SPKVOL']")
        slider.send_keys(Keys.ARROW_RIGHT)
        self.wait.until(lambda b: self.value_of("SPKVOL") == "71")
        self.settled()
        self.assertEqual(self.c.writes()[before:], [(SPKVOL[0], SPKVOL[1], 71, 1)])
        self.assertEqual(self.c.afetune("SPKVOL").stdout, "SPKVOL:71\n")

    def test_a_typed_value_is_written_and_invalid_ones_send_nothing(self):
        self.open()
        field = self.b.find_element(By.CSS_SELECTOR, "[data-param='MICVOL']")
        reason = self.b.find_element(By.CSS_SELECTOR, "[data-reason='MICVOL']")
        before = len(self.c.writes())
        for text, why in (("abc", "is not a decimal integer"), ("151", "above the maximum 150"),
                          ("-3", "below the minimum 0"), ("7.5", "is not a decimal integer")):
            with self.subTest(text):
                field.clear()
                field.send_keys(text, Keys.TAB)
                self.wait.until(lambda b: why in reason.text)
        self.settled()
        self.assertEqual(self.c.writes()[before:], [])
        field.clear()
        field.send_keys("12", Keys.TAB)
        self.wait.until(lambda b: self.value_of("MICVOL") == "12")
        self.assertEqual(reason.text, "")
        self.assertEqual(self.writes_to(MICVOL), [(12, 1)])

    def test_the_server_refuses_what_slips_past_the_page(self):
        self.open()
        # A request the page's own check would not send: the server says why.
        answer = self.b.execute_async_script(
            "const done = arguments[0];"
            "postJson('/api/set', {device: 0, name: 'SPKVOL', value: '1e3'})"
            ".then(r => done(r.body.error));")
        self.assertEqual(answer, "SPKVOL: '1e3' has characters after the number")
        self.assertEqual(self.writes_to(SPKVOL), [])

    def test_filters_are_drawn_from_the_device(self):
        self.open()
        self.b.find_element(By.CSS_SELECTOR, "[data-filter='AECFILTER']").click()
        self.wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR,
                                                      "#filter-chart polyline")) == 4)
        series = [e.get_attribute("data-series")
                  for e in self.b.find_elements(By.CSS_SELECTOR, "#filter-chart polyline")]
        self.assertEqual(series, ["mic0", "mic1", "mic2", "mic3"])
        text = self.b.find_element(By.ID, "filter-chart").text
        self.assertIn("Echo canceller filter (AECFILTER), SmartHome 001:002, firmware 1.2.3", text)
        # The ramp peaks at its last tap, as plot's legend says.
        self.assertIn("mic 0 (peak at tap 2048)", text)
        points = self.b.find_element(By.CSS_SELECTOR, "#filter-chart polyline").get_attribute(
            "points").split()
        self.assertEqual(len(points), 2049)
        self.b.find_element(By.CSS_SELECTOR, "[data-filter='NLMODEL']").click()
        self.wait.until(lambda b: "NLMODEL (peak at 255)" in b.find_element(By.ID,
                                                                            "filter-chart").text)

    def test_profiles_download_upload_and_compare(self):
        self.open()
        # Download is what store - gives (its time stamp aside).
        status, headers, body = self.c.request("GET", "/api/profile?device=0")
        self.assertEqual(status, 200)
        r = subprocess.run([CTL, "store", "-"], env=self.c.env(), capture_output=True, text=True)
        strip = lambda t: [l for l in t.splitlines() if "stored" not in l]  # noqa: E731
        self.assertEqual(strip(body.decode()), strip(r.stdout))
        # The page's Download fetches it with the token and saves it.
        folder = tempfile.mkdtemp(prefix="afetune-profiles-")
        self.b.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": folder})
        self.b.find_element(By.ID, "profile-download").click()
        saved = os.path.join(folder, "afetune-profile.ini")
        self.wait.until(lambda b: os.path.exists(saved))
        with open(saved) as f:
            self.assertEqual(strip(f.read()), strip(r.stdout))
        report = self.b.find_element(By.ID, "profile-report")

        def upload(name, text, button):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(text)
            field = self.b.find_element(By.ID, "profile-file")
            field.clear()
            field.send_keys(path)
            self.b.find_element(By.ID, button).click()

        before = len(self.c.writes())
        upload("bad.ini", "[smarthome]\nSPKVOL = 20\nMICVOL = 999\nNOSUCH = 1\nAGCGAIN = x\n",
               "profile-restore")
        self.wait.until(lambda b: "nothing was written" in report.text)
        self.assertEqual(report.text.splitlines(), [
            "bad.ini:3: MICVOL: 999 is above the maximum 150",
            "bad.ini:4: unknown parameter 'NOSUCH' for SmartHome devices",
            "bad.ini:5: AGCGAIN: 'x' is not a number",
            "bad.ini: 3 errors; nothing was written",
        ])
        self.settled()
        self.assertEqual(self.c.writes()[before:], [])

        upload("good.ini", "[smarthome]\nSPKVOL = 20\nMICVOL = 30\n", "profile-restore")
        self.wait.until(lambda b: "restored 2 values from good.ini" in report.text)
        self.assertIn("written: SPKVOL MICVOL", report.text)
        self.assertIn("not written: (none)", report.text)
        self.assertEqual(self.c.writes()[before:], [(24, 1, 20, 1), (24, 2, 30, 1)])
        self.wait.until(lambda b: self.value_of("SPKVOL") == "20")

        upload("differ.ini", "[smarthome]\nSPKVOL = 20\nMICVOL = 31\n", "profile-compare")
        self.wait.until(lambda b: "1 difference from differ.ini" in report.text)
        self.assertIn("MICVOL: device 30, profile 31", report.text)
        marked = [e.get_attribute("data-row")
                  for e in self.b.find_elements(By.CSS_SELECTOR, "tr.differs")]
        self.assertEqual(marked, ["MICVOL"])
        self.assertEqual(self.console_errors(refused=True), [])

    def test_afetune_works_beside_the_open_page(self):
        self.open()
        for value in ("5", "6", "7"):
            r = self.c.afetune("SPKVOL", value)
            self.assertEqual((r.returncode, r.stdout), (0, "SPKVOL:%s\n" % value), r.stderr)
        self.assertEqual(self.c.afetune("DOAANGLE").stdout, "DOAANGLE:123\n")
        self.assertEqual(self.b.find_element(By.ID, "device-state").text, "connected")


class Unplugged(ConsoleInBrowser):
    # The device goes away a few seconds into the live stream.
    vdev_args = ("--fail=400:gone",)

    def test_shows_disconnected(self):
        self.open()
        self.wait.until(lambda b: b.find_element(By.ID, "device-state").text == "disconnected")
        field = self.b.find_element(By.CSS_SELECTOR, "[data-param='SPKVOL']")
        self.assertFalse(field.is_enabled())
        self.assertIn("has gone away", self.c.stderr())


class Replugged(ConsoleInBrowser):
    # SIGUSR1 to the virtual device pulls the cable, SIGUSR2 puts it back.
    vdev_args = ("--set=SPKVOL=70",)

    def set_spkvol(self, value):
        field = self.b.find_element(By.CSS_SELECTOR, "[data-param='SPKVOL']")
        field.clear()
        field.send_keys(value, Keys.TAB)
        self.wait.until(lambda b: self.value_of("SPKVOL") == value)

    def test_a_replug_reconnects_with_the_devices_values(self):
        self.open()
        self.set_spkvol("9")
        self.c.proc.send_signal(signal.SIGUSR1)
        self.wait.until(lambda b: b.find_element(By.ID, "device-state").text == "disconnected")
        self.assertFalse(self.b.find_element(By.CSS_SELECTOR, "[data-param='SPKVOL']").is_enabled())

        self.c.proc.send_signal(signal.SIGUSR2)
        self.wait.until(lambda b: b.find_element(By.ID, "device-state").text == "connected")
        # A new device number, and the values the device starts with, not the 9
        # written before the cable was pulled.
        self.wait.until(lambda b: "device 3" in b.find_element(By.ID, "device-ident").text)
        self.wait.until(lambda b: self.value_of("SPKVOL") == "70")
        self.assertIn("is back", self.c.stderr())

        before = len(self.c.writes())
        self.set_spkvol("12")
        self.settled()
        self.assertEqual(self.c.writes()[before:], [(24, 1, 12, 1)])
        writes = [t for t in self.c.transfers() if t["dir"] == "out" and t["length"] == "12"]
        self.assertEqual([w["dev"] for w in writes], ["001:002", "001:003"])
        self.assertEqual(self.console_errors(), [])


class TwoDevices(ConsoleInBrowser):
    vdev_args = ("--second-device",)

    def test_the_picker_chooses_the_device_written_to(self):
        self.open()
        options = [o.text for o in self.b.find_elements(By.CSS_SELECTOR, "#device-picker option")]
        self.assertEqual(options, ["001:002 SmartHome 1.2.3", "001:003 SmartHome 1.2.3"])
        picker = self.b.find_element(By.ID, "device-picker")
        picker.find_elements(By.TAG_NAME, "option")[1].click()
        self.wait.until(lambda b: "device 3" in b.find_element(By.ID, "device-ident").text)
        self.wait.until(lambda b: b.find_element(By.ID, "params").get_attribute("data-device")
                        == "1")
        field = self.b.find_element(By.CSS_SELECTOR, "[data-param='SPKVOL']")
        field.clear()
        field.send_keys("9", Keys.TAB)
        self.wait.until(lambda b: self.value_of("SPKVOL") == "9")
        writes = [t for t in self.c.transfers() if t["dir"] == "out" and t["length"] == "12"]
        self.assertEqual([w["dev"] for w in writes], ["001:003"])


class Talker(ConsoleInBrowser):
    vdev_args = ("--scene=talker",)

    def test_live_values_follow_the_talker(self):
        self.open()
        seen = {"DOAANGLE": set(), "VOICEACTIVITY": set(), "AGCGAIN": set()}
        needle_ok = [0]

        def look(b):
            shown = b.execute_script(
                "return [...document.querySelectorAll('[data-live]')].map(e => "
                "[e.dataset.live, e.textContent]).concat([['needle', "
                "document.getElementById('needle').getAttribute('transform')]])")
            values = dict(shown)
            for name in seen:
                seen[name].add(values[name])
            if values["needle"] == "rotate(%s)" % values["DOAANGLE"]:
                needle_ok[0] += 1
            return (len(seen["DOAANGLE"]) >= 5 and seen["VOICEACTIVITY"] >= {"0", "1"}
                    and len(seen["AGCGAIN"]) >= 5 and needle_ok[0] > 20)

        # Until the talker has walked round, spoken and paused, and the gain
        # has followed: within two of its 4 s turns on any machine.
        WebDriverWait(self.b, 60, poll_frequency=0.2).until(look)
        # The talker walks round and speaks in every 4 s, and the gain follows.
        self.assertGreaterEqual(len(seen["DOAANGLE"]), 5, seen["DOAANGLE"])
        self.assertEqual(seen["VOICEACTIVITY"], {"0", "1"})
        self.assertGreaterEqual(len(seen["AGCGAIN"]), 5, seen["AGCGAIN"])
        self.assertGreater(needle_ok[0], 20)
        # Every angle shown was read from the device: it is in the log's replies.
        replies = {int.from_bytes(bytes.fromhex(t["data"])[:4], "little")
                   for t in self.c.transfers()
                   if t["dir"] == "in" and t["index"] == "0015" and t["data"] != "-"}
        self.assertTrue({int(a) for a in seen["DOAANGLE"] if a != "–"} <= replies)
        self.assertEqual(self.console_errors(), [])


class Preselected(ConsoleInBrowser):
    vdev_args = ("--devices=3",)
    ctl_args = ("-s", "001:003")

    def test_s_chooses_the_device_the_page_opens_on(self):
        self.open()
        self.assertEqual(self.b.find_element(By.ID, "params").get_attribute("data-device"), "1")
        self.assertIn("device 3", self.b.find_element(By.ID, "device-ident").text)
        self.assertEqual(len(self.b.find_elements(By.CSS_SELECTOR, "#device-picker option")), 3)


class Screenshot(ConsoleInBrowser):
    vdev_args = ("--scene=talker", "--coefficients=echo")

    @unittest.skipUnless(SCREENSHOT, "AFETUNE_SCREENSHOT names no file")
    def test_take(self):
        self.open()
        self.b.find_element(By.CSS_SELECTOR, "[data-filter='AECFILTER']").click()
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#filter-chart polyline"))
        # Until the trace shows 10 s of the gain rising and falling.
        WebDriverWait(self.b, 60).until(lambda b: b.execute_script(
            "const t = state.trace; return t.length > 1 && t[t.length - 1][0] - t[0][0] >= 10"))
        self.b.save_screenshot(SCREENSHOT)


class SharedBrowser(unittest.TestCase):
    """The owner's browser visits other servers on 127.0.0.1 too: another
    user's, and a second console."""

    def setUp(self):
        self.b = browser()
        self.wait = WebDriverWait(self.b, 30, ignored_exceptions=[StaleElementReferenceException])
        self.consoles = []

    def tearDown(self):
        self.b.quit()
        for c in self.consoles:
            c.close()

    def console(self, **kw):
        c = Console(**kw)
        self.consoles.append(c)
        return c

    def connected(self):
        self.wait.until(lambda b: b.find_element(By.ID, "device-state").text == "connected")
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "[data-param='SPKVOL']"))

    def type_spkvol(self, value):
        field = self.b.find_element(By.CSS_SELECTOR, "[data-param='SPKVOL']")
        field.clear()
        field.send_keys(value, Keys.TAB)
        self.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "[data-value='SPKVOL']").text
                        == value)

    def test_another_users_server_gets_no_token_and_its_cookies_change_nothing(self):
        if not can_be_another_user():
            self.skipTest("needs root to act as another user")
        c = self.console()
        c.get_json("/api/params?device=0")  # connected and identified
        a = Attacker("cookie-server", c.port)
        try:
            port = a.fact("the other user's server to listen")["port"]
            self.b.get(c.url)
            self.connected()
            # The token has left the address bar and the history entry.
            self.assertEqual(self.b.current_url, "http://%s/" % c.host)
            self.b.get("http://127.0.0.1:%d/" % port)
            seen = a.fact("the browser's visit to the other server")
            # Its page cannot read the console's storage either, and its
            # images, GETs of the console's routes, change nothing.
            self.wait.until(lambda b: b.title == "planted 0")
            self.wait.until(lambda b: b.execute_script(
                "return [...document.images].every(i => i.complete)"))
            self.assertEqual([t for t in c.transfers() if t["dir"] == "out"], [])
            self.assertEqual({k.lower() for k in seen["headers"]} & {"cookie", "authorization"},
                             set())
            # Back to the console, by its plain address: the planted cookies
            # are in the browser and change nothing.
            self.b.get("http://%s/" % c.host)
            self.connected()
            self.assertIn("afetune_token", [k["name"] for k in self.b.get_cookies()])
            before = len(c.writes())
            self.type_spkvol("33")
            self.assertEqual(c.writes()[before:], [(SPKVOL[0], SPKVOL[1], 33, 1)])
            facts = [seen] + a.facts_so_far()
            self.assertNotIn(c.token, json.dumps(facts), "the other server saw the token")
        finally:
            a.stop()

    def test_two_consoles_work_at_once_in_one_browser(self):
        first = self.console(serve_args=())
        second = self.console(serve_args=())
        self.assertGreater(second.port, first.port)
        self.b.get(first.url)
        self.connected()
        tab_first = self.b.current_window_handle
        self.b.switch_to.new_window("tab")
        self.b.get(second.url)
        self.connected()
        self.type_spkvol("9")
        self.b.switch_to.window(tab_first)
        # A reload keeps the token: it is the tab's, not a cookie.
        self.b.refresh()
        self.connected()
        self.type_spkvol("11")
        self.assertEqual([w[2] for w in first.writes()], [11])
        self.assertEqual([w[2] for w in second.writes()], [9])


if __name__ == "__main__":
    unittest.main(verbosity=2)
