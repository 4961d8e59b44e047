"""The console in a real browser: headless chromium driven by selenium,
against the virtual device, with the device's transfer log as the judge."""

import json
import os
import shutil
import signal
import stat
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
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(__file__))
from console_support import CTL, Attacker, Console, can_be_another_user  # noqa: E402

SCREENSHOT = os.environ.get("AFETUNE_SCREENSHOT")
# axe-core's script, installed from npm by the test run.
AXE = os.environ.get("AFETUNE_AXE")

# Resource and command id of the parameters the tests write (SmartHome).
SPKVOL = (24, 1)
MICVOL = (24, 2)
AGCONOFF = (19, 0)
HPFONOFF = (18, 27)
AECSILENCELEVEL = (18, 30)
AGCMAXGAIN = (19, 1)
MIN_NS = (19, 10)


def single(text):
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def bits(value):
    """The 32 bits of the single-precision float nearest to `value`."""
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def profile_values(text):
    """NAME = VALUE lines of a profile, as a dict."""
    out = {}
    for line in text.splitlines():
        if "=" in line and not line.lstrip().startswith(("#", ";", "[")):
            name, value = line.split("=", 1)
            out[name.strip()] = value.strip()
    return out


def without_stamp(text):
    """A profile without the line that says when it was stored."""
    return [line for line in text.splitlines() if "stored" not in line]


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

    def control(self, kind, name):
        return self.b.find_element(By.CSS_SELECTOR, "[data-%s='%s']" % (kind, name))

    def type_into(self, kind, name, text):
        field = self.control(kind, name)
        field.clear()
        field.send_keys(text, Keys.TAB)
        return field

    def press(self, e):
        """Clicks `e` after scrolling it to the middle of the window, clear
        of the sticky header."""
        self.b.execute_script("arguments[0].scrollIntoView({block: 'center'})", e)
        e.click()

    def writes_after(self, count):
        """Waits until the device's log holds `count` writes; returns them."""
        self.wait.until(lambda b: len(self.c.writes()) >= count)
        return self.c.writes()

    def viewport(self, width, height=800, mobile=True):
        self.b.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 2 if mobile else 1,
            "mobile": mobile})

    def axe_violations(self):
        with open(AXE) as f:
            self.b.execute_script(f.read())
        result = self.b.execute_async_script(
            "const done = arguments[0];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
            "v => [v.id, v.impact, v.nodes.map(n => n.target.join(' '))])));")
        return result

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
        row = self.b.find_element(By.CSS_SELECTOR, "[data-row='SPKVOL']").text
        for part in ("Speaker volume", "SPKVOL", "int", "0 … 150 %", "read-write"):
            self.assertIn(part, row)
        # The facts of the help, in a person's terms.
        row = self.b.find_element(By.CSS_SELECTOR, "[data-row='AGCMAXGAIN']").text
        for part in ("Maximum AGC gain", "1 … 1000 (0 … 60 dB)", "default 31.6 (29.99 dB)"):
            self.assertIn(part, row)
        row = self.b.find_element(By.CSS_SELECTOR, "[data-row='AECSILENCELEVEL']").text
        self.assertIn("1e-09 … 1 (-90 … 0 dBov)", row)
        self.assertIn("default 1e-08 (-80 dBov)", row)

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
        # The server's reasons, tied to the field that holds the refused text.
        self.assertIn(reason.get_attribute("id"), field.get_attribute("aria-describedby"))
        for text, why in (("abc", "MICVOL: 'abc' is not a decimal integer"),
                          ("151", "above the maximum 150"), ("-3", "below the minimum 0"),
                          ("7.5", "has characters after the number")):
            with self.subTest(text):
                field.clear()
                field.send_keys(text, Keys.TAB)
                self.wait.until(lambda b: why in reason.text)
                self.assertEqual(field.get_attribute("aria-invalid"), "true")
                self.assertEqual(field.get_attribute("value"), text)
        self.settled()
        self.assertEqual(self.c.writes()[before:], [])
        field.clear()
        field.send_keys("12", Keys.TAB)
        self.wait.until(lambda b: self.value_of("MICVOL") == "12")
        self.assertEqual(reason.text, "")
        self.assertIsNone(field.get_attribute("aria-invalid"))
        self.assertEqual(self.writes_to(MICVOL), [(12, 1)])
        # The field follows the read-back when the device changes beside the page.
        r = self.c.afetune("AGCGAIN", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.wait.until(lambda b: self.control("param", "AGCGAIN").get_attribute("value") == "4")
        self.assertEqual(self.control("db", "AGCGAIN").get_attribute("value"), "12.04")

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
        self.assertEqual(without_stamp(body.decode()), without_stamp(r.stdout))
        # The page's Download fetches it with the token and saves it.
        folder = tempfile.mkdtemp(prefix="afetune-profiles-")
        self.b.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": folder})
        self.b.find_element(By.ID, "profile-download").click()
        saved = os.path.join(folder, "afetune-profile.ini")
        self.wait.until(lambda b: os.path.exists(saved))
        with open(saved) as f:
            self.assertEqual(without_stamp(f.read()), without_stamp(r.stdout))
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
                  for e in self.b.find_elements(By.CSS_SELECTOR, "[data-row].differs")]
        self.assertEqual(marked, ["MICVOL"])
        self.assertEqual(self.console_errors(refused=True), [])

    def test_afetune_works_beside_the_open_page(self):
        self.open()
        for value in ("5", "6", "7"):
            r = self.c.afetune("SPKVOL", value)
            self.assertEqual((r.returncode, r.stdout), (0, "SPKVOL:%s\n" % value), r.stderr)
        self.assertEqual(self.c.afetune("DOAANGLE").stdout, "DOAANGLE:123\n")
        self.assertEqual(self.b.find_element(By.ID, "device-state").text, "connected")


class Controls(ConsoleInBrowser):
    vdev_args = ("--set=AGCONOFF=0", "--set=HPFONOFF=0", "--set=AECSILENCELEVEL=0.01",
                 "--set=AGCMAXGAIN=10")

    def test_each_kind_of_control_writes_the_value_it_shows(self):
        self.open()
        n = len(self.c.writes())
        # A switch for OFF/ON.
        switch = self.control("switch", "AGCONOFF")
        self.assertFalse(switch.is_selected())
        switch.send_keys(Keys.SPACE)
        self.wait.until(lambda b: self.value_of("AGCONOFF") == "1")
        self.assertTrue(switch.is_selected())
        self.assertEqual(switch.get_attribute("aria-checked"), "true")
        self.assertEqual(self.writes_after(n + 1)[n:], [(*AGCONOFF, 1, 1)])
        self.assertEqual(self.c.afetune("AGCONOFF").stdout, "AGCONOFF:1\n")

        # A select for more choices, labelled as the help labels them.
        select = Select(self.control("select", "HPFONOFF"))
        self.assertEqual([o.text for o in select.options],
                         ["0: OFF", "1: ON - 70 Hz cut-off", "2: ON - 125 Hz cut-off",
                          "3: ON - 180 Hz cut-off"])
        select.select_by_value("2")
        self.wait.until(lambda b: self.value_of("HPFONOFF") == "2")
        self.assertEqual(self.control("choice", "HPFONOFF").text, "ON - 125 Hz cut-off")
        self.assertEqual(self.writes_after(n + 2)[n + 1:], [(*HPFONOFF, 2, 1)])

        # A logarithmic slider over 1e-9 … 1: both ends, and one step from
        # the bottom, well below what a linear slider could reach.
        slider = self.control("slider", "AECSILENCELEVEL")
        self.assertEqual(slider.get_attribute("data-scale"), "log")
        field = self.control("param", "AECSILENCELEVEL")
        for key, shown, count in ((Keys.HOME, "1e-09", 3), (Keys.ARROW_RIGHT, "1.02e-09", 4),
                                  (Keys.END, "1", 5)):
            with self.subTest(shown):
                slider.send_keys(key)
                self.wait.until(lambda b: self.value_of("AECSILENCELEVEL") == shown)
                self.assertEqual(field.get_attribute("value"), shown)
                self.assertEqual(self.writes_after(n + count)[n + count - 1:],
                                 [(*AECSILENCELEVEL, bits(shown), 0)])

        # A gain in dB: 30 dB is the float nearest to 10^(30/20).
        self.type_into("db", "AGCMAXGAIN", "30")
        self.wait.until(lambda b: self.value_of("AGCMAXGAIN") == "31.622776")
        self.assertEqual(self.writes_after(n + 6)[n + 5:], [(*AGCMAXGAIN, bits(31.6227766), 0)])
        self.assertEqual(self.control("param", "AGCMAXGAIN").get_attribute("value"), "31.622776")
        self.assertEqual(self.control("db", "AGCMAXGAIN").get_attribute("value"), "30")
        # 61 dB is above the range: the server refuses, the dB field says why.
        db = self.type_into("db", "AGCMAXGAIN", "61")
        reason = self.b.find_element(By.ID, "reason-AGCMAXGAIN")
        self.wait.until(lambda b: "above the maximum 1000" in reason.text)
        self.assertEqual(db.get_attribute("aria-invalid"), "true")
        self.assertEqual(db.get_attribute("aria-describedby"), "reason-AGCMAXGAIN")
        self.settled()
        self.assertEqual(len(self.c.writes()), n + 6)
        self.assertEqual(self.console_errors(refused=True), [])


class Session(ConsoleInBrowser):
    vdev_args = ("--set=SPKVOL=70", "--set=MICVOL=40")

    def test_undo_each_change_and_the_session(self):
        self.open()
        n = len(self.c.writes())
        for name, value in (("SPKVOL", "71"), ("SPKVOL", "72"), ("MICVOL", "10")):
            self.type_into("param", name, value)
            self.wait.until(lambda b: self.value_of(name) == value)
        # The last change of SPKVOL only.
        self.press(self.control("undo", "SPKVOL"))
        self.wait.until(lambda b: self.value_of("SPKVOL") == "71")
        # Then everything back as it was before the page changed it, the
        # latest changed first.
        self.press(self.b.find_element(By.ID, "session-undo"))
        self.wait.until(lambda b: self.value_of("SPKVOL") == "70")
        self.assertEqual(self.writes_after(n + 6)[n:], [
            (*SPKVOL, 71, 1), (*SPKVOL, 72, 1), (*MICVOL, 10, 1), (*SPKVOL, 71, 1),
            (*MICVOL, 40, 1), (*SPKVOL, 70, 1)])
        self.assertEqual(self.value_of("MICVOL"), "40")
        self.assertFalse(self.b.find_element(By.ID, "session-undo").is_enabled())
        self.assertFalse(self.control("undo", "SPKVOL").is_enabled())
        log = self.b.find_elements(By.CSS_SELECTOR, "#session-log li")
        self.assertEqual([e.text.split(" ", 1)[1] for e in log], [
            "set SPKVOL 70 → 71", "set SPKVOL 71 → 72", "set MICVOL 40 → 10",
            "undo SPKVOL 72 → 71", "undo MICVOL 10 → 40", "undo SPKVOL 71 → 70"])
        # The session downloads as a profile that restore takes.
        folder = os.path.join(self.c.dir.name, "downloads")
        os.mkdir(folder)
        self.b.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": folder})
        self.press(self.b.find_element(By.ID, "session-download"))
        saved = os.path.join(folder, "afetune-session.ini")
        self.wait.until(lambda b: os.path.exists(saved))
        with open(saved) as f:
            text = f.read()
        self.assertIn("[smarthome]", text)
        self.assertEqual(profile_values(text), {"SPKVOL": "70", "MICVOL": "40"})
        r = subprocess.run([CTL, "restore", saved], env=self.c.env(), capture_output=True,
                           text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.c.writes()[n + 6:], [(*SPKVOL, 70, 1), (*MICVOL, 40, 1)])


class Reset(ConsoleInBrowser):
    vdev_args = ("--set=MIN_NS=0.5", "--set=AGCMAXGAIN=10")

    def stored(self):
        r = subprocess.run([CTL, "store", "-"], env=self.c.env(), capture_output=True, text=True,
                           timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return profile_values(r.stdout)

    def test_reset_to_default_one_and_all(self):
        self.open()
        defaults = self.b.execute_script(
            "return Object.fromEntries(state.params.filter(p => p.default !== null && "
            "p.access === 'read-write').map(p => [p.name, p.default]))")
        self.assertEqual(defaults["AGCMAXGAIN"], "31.6")
        self.assertEqual(defaults["MIN_NS"], "0.15")
        before = self.stored()
        off = [name for name, value in defaults.items() if bits(before[name]) != bits(value)]
        self.assertIn("MIN_NS", off)
        n = len(self.c.writes())
        # One confirmation, naming how many values change; cancel writes nothing.
        reset_all = self.b.find_element(By.ID, "reset-all")
        self.press(reset_all)
        dialog = self.b.find_element(By.ID, "confirm")
        self.wait.until(lambda b: dialog.is_displayed())
        self.assertEqual(self.b.find_element(By.ID, "confirm-text").text,
                         "Reset %d values to their default?" % len(off))
        self.b.find_element(By.ID, "confirm-cancel").click()
        result = self.b.find_element(By.ID, "session-result")
        self.wait.until(lambda b: "nothing was reset" in result.text)
        self.assertEqual(self.c.writes()[n:], [])
        self.press(reset_all)
        self.wait.until(lambda b: dialog.is_displayed())
        self.b.find_element(By.ID, "confirm-ok").click()
        self.wait.until(lambda b: "reset %d values" % len(off) in b.find_element(
            By.ID, "session-result").text)
        writes = self.c.writes()[n:]
        self.assertEqual(len(writes), len(off))
        self.assertIn((*MIN_NS, bits(0.15), 0), writes)
        self.assertIn((*AGCMAXGAIN, bits(31.6), 0), writes)
        after = self.stored()
        for name, value in defaults.items():
            self.assertEqual(bits(after[name]), bits(value), name)
        self.assertFalse(reset_all.is_enabled())
        # One parameter: changed, reset, and the reset undone.
        self.type_into("param", "MIN_NS", "0.5")
        self.wait.until(lambda b: self.value_of("MIN_NS") == "0.5")
        self.press(self.control("reset", "MIN_NS"))
        self.wait.until(lambda b: self.value_of("MIN_NS") == "0.15")
        self.press(self.control("undo", "MIN_NS"))
        self.wait.until(lambda b: self.value_of("MIN_NS") == "0.5")
        self.assertEqual(self.writes_after(n + len(off) + 3)[n + len(off):], [
            (*MIN_NS, bits(0.5), 0), (*MIN_NS, bits(0.15), 0), (*MIN_NS, bits(0.5), 0)])


class Keep(ConsoleInBrowser):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="afetune-keep-")
        self.profile = os.path.join(self.folder, "etc", "profile")
        self.ctl_args = ()
        self.c = Console(vdev_args=("--set=SPKVOL=33",),
                         serve_args=("--listen", "127.0.0.1:0", "--profile", self.profile))
        self.b = browser()
        self.wait = WebDriverWait(self.b, 15, ignored_exceptions=[StaleElementReferenceException])

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.folder)

    def test_keep_writes_what_store_writes(self):
        self.open()
        keep = self.b.find_element(By.ID, "keep")
        self.assertTrue(keep.is_enabled())
        self.assertIn(self.profile, self.b.find_element(By.ID, "keep-why").text)
        self.press(keep)
        result = self.b.find_element(By.ID, "session-result")
        self.wait.until(lambda b: "kept" in result.text)
        self.assertIn(self.profile, result.text)
        stored = os.path.join(self.folder, "stored")
        r = subprocess.run([CTL, "store", stored], env=self.c.env(), capture_output=True,
                           text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.profile) as a, open(stored) as b:
            kept, by_store = a.read(), b.read()
        self.assertEqual(without_stamp(kept), without_stamp(by_store))
        self.assertEqual(profile_values(kept)["SPKVOL"], "33")
        # Kept again over a file of mode 0600: replaced whole, mode kept.
        os.chmod(self.profile, 0o600)
        self.type_into("param", "SPKVOL", "34")
        self.wait.until(lambda b: self.value_of("SPKVOL") == "34")
        self.press(keep)
        self.wait.until(lambda b: profile_values(open(self.profile).read())["SPKVOL"] == "34")
        self.assertEqual(stat.S_IMODE(os.stat(self.profile).st_mode), 0o600)
        self.assertEqual(os.listdir(os.path.dirname(self.profile)), ["profile"])


class KeepRefused(ConsoleInBrowser):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="afetune-keep-")
        self.c = Console(serve_args=("--listen", "127.0.0.1:0", "--profile", self.folder))
        self.b = browser()
        self.wait = WebDriverWait(self.b, 15, ignored_exceptions=[StaleElementReferenceException])

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.folder)

    def test_the_control_says_why_it_is_off(self):
        self.open()
        keep = self.b.find_element(By.ID, "keep")
        self.assertFalse(keep.is_enabled())
        why = self.b.find_element(By.ID, "keep-why")
        self.assertEqual(why.text, "Keeping is off: %s is not a regular file." % self.folder)
        self.assertEqual(keep.get_attribute("aria-describedby"), "keep-why")
        # The server refuses it too, whatever the page does.
        status, body = self.c.post("/api/profile/keep", {"device": 0})
        self.assertEqual((status, body["ok"]), (403, False))
        self.assertEqual(os.listdir(self.folder), [])


class Screens(ConsoleInBrowser):
    vdev_args = ("--scene=talker",)

    def test_phone_widths_and_accessibility(self):
        self.open()
        for width in (360, 390):
            with self.subTest(width=width):
                self.viewport(width)
                self.wait.until(lambda b: b.execute_script("return window.innerWidth") == width)
                sizes = self.b.execute_script(
                    "return [document.documentElement.scrollWidth, window.innerWidth,"
                    " Math.max(...[...document.querySelectorAll('body *')].map("
                    "  e => e.getBoundingClientRect().right))]")
                self.assertLessEqual(sizes[0], sizes[1], sizes)
                self.assertLessEqual(sizes[2], sizes[1] + 0.5, sizes)
                # The panels stack.
                lefts = self.b.execute_script(
                    "return ['live', 'session', 'profiles', 'filters'].map("
                    " id => document.getElementById(id).getBoundingClientRect().left)")
                self.assertEqual(len(set(lefts)), 1, lefts)
        self.assertEqual(self.axe_violations(), [])
        self.viewport(1400, 1000, mobile=False)
        self.b.find_element(By.CSS_SELECTOR, "[data-filter='AECFILTER']").click()
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#filter-chart polyline"))
        self.assertEqual(self.axe_violations(), [])
        # The chart's key names each line in the line's own colour.
        colours = self.b.execute_script(
            "return [...document.querySelectorAll('#filter-chart polyline')].map((l, i) => "
            "[getComputedStyle(l).stroke, getComputedStyle(document.querySelectorAll("
            "'#filter-chart text.legend')[i]).fill])")
        self.assertEqual(len(colours), 4)
        for stroke, fill in colours:
            self.assertEqual(stroke, fill)
        self.assertEqual(len({s for s, _ in colours}), 4)
        # The AGC trace has its time axis, under the trace and as wide.
        axis = self.b.find_element(By.ID, "trace-axis")
        self.assertEqual(axis.text.split("\n"), ["−60 s", "−45 s", "−30 s", "−15 s", "now"])
        trace = self.b.find_element(By.ID, "agc-trace")
        self.assertEqual(axis.rect["width"], trace.rect["width"])
        self.assertGreaterEqual(axis.rect["y"], trace.rect["y"] + trace.rect["height"])

    def test_no_layout_shift_after_the_first_paint(self):
        for width in (390, 412):
            with self.subTest(width=width):
                self.layout_shift_at(width)

    def layout_shift_at(self, width):
        self.viewport(width)
        self.open()
        # Live values and the trace are drawn: whatever moves has moved.
        self.wait.until(lambda b: b.execute_script("return state.trace.length") >= 3)
        shift = self.b.execute_async_script(
            "const done = arguments[0]; let total = 0;"
            "new PerformanceObserver(l => { for (const e of l.getEntries())"
            "  if (!e.hadRecentInput) total += e.value; })"
            ".observe({type: 'layout-shift', buffered: true});"
            "requestAnimationFrame(() => requestAnimationFrame(() => done(total)));")
        self.assertLess(shift, 0.01)
        self.b.get("about:blank")


class Unplugged(ConsoleInBrowser):
    # The device goes away a few seconds into the live stream.
    vdev_args = ("--fail=400:gone",)

    vdev_args = ("--fail=400:gone", "--set=VOICEACTIVITY=1", "--set=DOAANGLE=90")

    def test_shows_disconnected(self):
        self.open()
        self.wait.until(lambda b: b.find_element(By.ID, "device-state").text == "disconnected")
        field = self.b.find_element(By.CSS_SELECTOR, "[data-param='SPKVOL']")
        self.assertFalse(field.is_enabled())
        self.assertIn("has gone away", self.c.stderr())
        assert_greyed(self)


def actions(case):
    """Every control that needs the device, by what finds it."""
    ids = ("keep", "profile-download", "profile-restore", "profile-compare", "profile-file")
    return [case.b.find_element(By.ID, i) for i in ids] + case.b.find_elements(
        By.CSS_SELECTOR, "[data-filter], #params input, #params select, #params button")


def assert_greyed(case):
    """The live panel shows nothing as current and every action is off."""
    b = case.b
    case.assertIn("disconnected", b.find_element(By.TAG_NAME, "body").get_attribute("class"))
    case.assertIsNone(b.find_element(By.ID, "needle").get_attribute("transform"))
    case.assertFalse(b.find_element(By.ID, "needle").is_displayed())
    case.assertNotIn("on", b.find_element(By.ID, "lamp").get_attribute("class").split())
    case.assertEqual({e.text for e in b.find_elements(By.CSS_SELECTOR, "[data-live]")}, {"–"})
    case.assertEqual([e.text for e in actions(case) if e.is_enabled()], [])
    case.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "#device-picker option").text
                    .endswith("(disconnected)"))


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
        assert_greyed(self)

        self.c.proc.send_signal(signal.SIGUSR2)
        self.wait.until(lambda b: b.find_element(By.ID, "device-state").text == "connected")
        # A new device number, and the values the device starts with, not the 9
        # written before the cable was pulled.
        self.wait.until(lambda b: "device 3" in b.find_element(By.ID, "device-ident").text)
        self.wait.until(lambda b: self.value_of("SPKVOL") == "70")
        self.assertIn("is back", self.c.stderr())
        # Everything is back: the needle, the actions, the picker's mark.
        self.wait.until(lambda b: b.find_element(By.ID, "needle").get_attribute("transform"))
        self.assertTrue(self.b.find_element(By.ID, "needle").is_displayed())
        self.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, "#device-picker option").text
                        == "001:003 SmartHome 1.2.3")
        off = [e.get_attribute("id") or e.get_attribute("outerHTML")[:60]
               for e in actions(self) if not e.is_enabled()
               and not e.get_attribute("data-undo") and not e.get_attribute("data-reset")]
        self.assertEqual(off, [])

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
        """The desktop picture in AFETUNE_SCREENSHOT, the phone's beside it
        (console-phone.png for console.png)."""
        # Tall enough to show the first groups of parameters below the panels.
        self.viewport(1400, 1300, mobile=False)
        self.open()
        self.b.find_element(By.CSS_SELECTOR, "[data-filter='AECFILTER']").click()
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, "#filter-chart polyline"))
        # Until the trace shows 10 s of the gain rising and falling.
        WebDriverWait(self.b, 60).until(lambda b: b.execute_script(
            "const t = state.trace; return t.length > 1 && t[t.length - 1][0] - t[0][0] >= 10"))
        self.b.save_screenshot(SCREENSHOT)
        self.viewport(390, 844)
        self.wait.until(lambda b: b.execute_script("return window.innerWidth") == 390)
        # The trace is drawn again at the phone's width.
        self.wait.until(lambda b: b.execute_script(
            "const c = document.getElementById('agc-trace');"
            "return c.width === Math.round(c.clientWidth * devicePixelRatio)"))
        stem, ext = os.path.splitext(SCREENSHOT)
        self.b.save_screenshot(stem + "-phone" + ext)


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
