"""The console under attack from another local user (nobody, through
setpriv), and the owner's write latency from the browser.

    bench/console_attacks.py [--check]   (AFETUNE_BUILD_DIR: the build, default build/)

Figures, and with --check the targets that fail the run:
  - a head of 1,000,000 header lines on one connection: resident growth
    <= 8 MB, and back within 1 MB of the start once it is closed;
  - 500 connections sending a header line every 3 s, for 12 s (past the
    5 s request deadline twice, and four lines each): the owner's
    GET and POST each answer within 1 s throughout;
  - a 64 MiB chunked body: 413, resident growth <= 4 MB (with the token;
    without it the head alone is refused, 403);
  - a slider write on a kept-alive connection from headless chromium: the
    median time on the connection (the browser's own timing, from the
    request leaving to the answer's last byte) within 2 ms plus the device's
    own time for the write and its read-back (from its log); the best of
    three runs, since other processes only ever add time. The time from the
    change to the read-back shown, which adds the page's drawing, is shown.
    The raw figure is shown too; before TCP_NODELAY it was 44 ms.
Resident growth is the peak (VmHWM, reset before each attack) over the
resident size before it."""

import json
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from console_support import Attacker, Console, can_be_another_user  # noqa: E402
from console_proc import fds, reset_peak, status_kib  # noqa: E402

MB = 1024  # KiB


def header_flood(c):
    before = status_kib(c, "VmRSS")
    reset_peak(c)
    a = Attacker("flood", c.port, 1000000)
    try:
        sent = a.fact("the flood to be sent or cut off", timeout=120)
        answer = a.fact("the server's answer to the flood", timeout=60)
    finally:
        a.stop()
    peak = status_kib(c, "VmHWM")
    # Closed: the answer came and the attacker is gone. The console answers
    # its owner after that, so the connection's memory has been given back.
    c.get_json("/api/devices")
    after = status_kib(c, "VmRSS")
    return before, peak, after, sent["sent"], answer["answer"]


def slow_clients(c, seconds=12):
    a = Attacker("slow", c.port, 500, 3)
    worst = {"GET": 0.0, "POST": 0.0}
    failed = []
    try:
        a.fact("500 slow connections to be open", timeout=120)
        opened = 0
        end = time.monotonic() + seconds
        n = 0
        while time.monotonic() < end:
            started = time.monotonic()
            status, _ = c.get_json("/api/devices")
            worst["GET"] = max(worst["GET"], time.monotonic() - started)
            if status != 200:
                failed.append(("GET", status))
            started = time.monotonic()
            status, _ = c.post("/api/set", {"device": 0, "name": "SPKVOL", "value": str(n % 100)})
            worst["POST"] = max(worst["POST"], time.monotonic() - started)
            if status != 200:
                failed.append(("POST", status))
            n += 1
            opened = max(opened, fds(c))
            time.sleep(0.1)  # the owner's pace: ten pairs a second
    finally:
        a.stop()
    return worst, failed, n, opened


def chunked_body(c, token):
    before = status_kib(c, "VmRSS")
    reset_peak(c)
    a = Attacker("chunked", c.port, 64, token)
    try:
        fact = a.fact("the answer to a 64 MiB chunked body", timeout=120)
    finally:
        a.stop()
    return before, status_kib(c, "VmHWM"), fact["answer"]


def slider_latency(c, writes=60):
    from console_browser_test import browser  # selenium, only for this figure
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    b = browser()
    try:
        b.get(c.url)
        WebDriverWait(b, 30).until(lambda d: d.find_elements(By.CSS_SELECTOR,
                                                              "[data-slider='SPKVOL']"))
        before = len(c.transfers())
        # Each write: the slider changes, and the clock stops when the value
        # read back is shown. One after the other, on the page's kept-alive
        # connection. The browser's own timing of each request says how long
        # it spent on the connection, from the request leaving to the answer's
        # last byte: the server's and the device's share, without the page's
        # drawing.
        shown, wire = b.execute_async_script("""
            const n = arguments[0], done = arguments[1];
            const slider = document.querySelector("[data-slider='SPKVOL']");
            const shown = document.querySelector("[data-value='SPKVOL']");
            const times = [];
            const one = (v) => new Promise((resolve) => {
              const seen = new MutationObserver(() => {
                if (shown.textContent === String(v)) { seen.disconnect(); resolve(); }
              });
              seen.observe(shown, { childList: true, characterData: true, subtree: true });
              slider.value = v;
              slider.dispatchEvent(new Event("change"));
            });
            (async () => {
              performance.setResourceTimingBufferSize(10 * n);
              performance.clearResourceTimings();
              for (let i = 0; i < n; ++i) {
                const v = 10 + (i % 2);
                const t0 = performance.now();
                await one(v);
                times.push(performance.now() - t0);
              }
              const wire = performance.getEntriesByType("resource")
                .filter((e) => e.name.endsWith("/api/set"))
                .map((e) => e.responseEnd - e.requestStart);
              done([times, wire]);
            })();""", writes)
        moved = c.transfers()[before:]
    finally:
        b.quit()
    # The device's own time for a write and its read-back: from each write's
    # log time to its read-back's, twice that for both transfers whole.
    gaps = []
    for i, t in enumerate(moved[:-1]):
        if t["dir"] == "out" and moved[i + 1]["dir"] == "in":
            gaps.append(float(moved[i + 1]["t"]) - float(t["t"]))
    device_ms = 2 * statistics.median(gaps) * 1000 if gaps else 0
    warm = len(shown) // 3  # the first third warms up
    return shown[warm:], wire[warm:], device_ms


def main():
    check = "--check" in sys.argv[1:]
    missed = []
    if not can_be_another_user():
        print("console attacks: skipped, they run the attacker as nobody and need root")
        return 0
    c = Console()
    try:
        c.get_json("/api/params?device=0")
        print("%-44s %12s %12s" % ("console under attack", "figure", "target"))

        before, peak, after, sent, answer = header_flood(c)
        print("%-44s %12s %12s" % ("header flood: lines sent before cut off", sent, ""))
        print("%-44s %12s %12s" % ("  answer", answer.split(" ", 1)[-1][:12], ""))
        print("%-44s %12.1f %12s" % ("  resident growth, MB", (peak - before) / MB, "<= 8"))
        print("%-44s %12.1f %12s" % ("  after close, over the start, MB", (after - before) / MB,
                                     "<= 1"))
        if peak - before > 8 * MB:
            missed.append("the header flood grew the console by more than 8 MB")
        if after - before > 1 * MB:
            missed.append("the header flood's memory did not come back")

        worst, failed, rounds, opened = slow_clients(c)
        print("%-44s %12d %12s" % ("500 slow connections: most descriptors open", opened, ""))
        print("%-44s %12.3f %12s" % ("  owner's slowest GET, s (%d)" % rounds, worst["GET"], "<= 1"))
        print("%-44s %12.3f %12s" % ("  owner's slowest POST, s (%d)" % rounds, worst["POST"],
                                     "<= 1"))
        if failed or max(worst.values()) > 1:
            missed.append("the owner waited over 1 s, or was refused, behind slow connections: %s"
                          % failed[:5])

        before, peak, answer = chunked_body(c, c.token)
        print("%-44s %12s %12s" % ("64 MiB chunked body: answer", answer[9:12], "413"))
        print("%-44s %12.1f %12s" % ("  resident growth, MB", (peak - before) / MB, "<= 4"))
        if not answer.startswith("HTTP/1.1 413") or peak - before > 4 * MB:
            missed.append("the chunked body was not refused at 1 MiB within 4 MB")
        _, _, answer = chunked_body(c, "")
        print("%-44s %12s %12s" % ("  without the token: answer", answer[9:12], "403"))
        if not answer.startswith("HTTP/1.1 403"):
            missed.append("a chunked body without the token was not refused from its head")

        # Another process can only add to a write's time, never take from
        # it: on a busy machine the best of three runs is the console's own.
        for _ in range(3):
            shown, wire, device_ms = slider_latency(c)
            if wire and statistics.median(wire) <= 2 + device_ms:
                break
            print("%-44s %12.2f %12s" % ("  (a run over the target, ms)",
                                         statistics.median(wire) if wire else -1, "rerun"))
        print("%-44s %12.2f %12s" % ("slider write to read-back shown, median ms",
                                     statistics.median(shown), ""))
        print("%-44s %12.2f %12s" % ("  slowest, ms", max(shown), ""))
        print("%-44s %12.2f %12s" % ("  the device's own time, ms", device_ms, ""))
        print("%-44s %12.2f %12s" % ("  on the connection, median ms",
                                     statistics.median(wire) if wire else -1,
                                     "<= %.2f" % (2 + device_ms)))
        if not wire or statistics.median(wire) > 2 + device_ms:
            missed.append("a slider write spent over 2 ms plus the device's time on its "
                          "connection, in each of three runs")
    finally:
        c.close()
    for m in missed:
        print("  " + m)
    return 1 if check and missed else 0


if __name__ == "__main__":
    threading.excepthook = lambda a: None
    sys.exit(main())
