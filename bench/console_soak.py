"""A long run of the console: 20 pages following the live stream, a write a
second, and the device unplugged and plugged back every 5 s.

    bench/console_soak.py [--check] [--minutes N]   (default 10; AFETUNE_BUILD_DIR)

Reports the console's resident memory and open descriptors at the start
(after the first minute's warm-up, or a tenth of the run) and at the end,
and checks every write's answer against the device's log: a write answered
as done is in the log with its value, one refused as disconnected is not.
With --check it fails when resident memory grows by more than 2 MB, the
descriptors differ, or an answer disagrees with the log."""

import http.client
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from console_support import Console  # noqa: E402
from console_proc import fds, status_kib  # noqa: E402

PAGES = 20
SPKVOL = (24, 1)


def page(c, stop, events, errors):
    """A page's live stream, opened again when it ends, as the page does."""
    while not stop.is_set():
        try:
            conn = http.client.HTTPConnection("127.0.0.1", c.port, timeout=10)
            conn.request("GET", "/api/events?device=0", headers={"Host": c.host, **c.auth()})
            r = conn.getresponse()
            while not stop.is_set():
                line = r.fp.readline()
                if not line:
                    break
                if line.startswith(b"data: "):
                    events[0] += 1
            conn.close()
        except OSError as e:
            errors.append(repr(e))


def main():
    check = "--check" in sys.argv[1:]
    minutes = 10.0
    if "--minutes" in sys.argv:
        minutes = float(sys.argv[sys.argv.index("--minutes") + 1])
    seconds = minutes * 60
    c = Console()
    stop = threading.Event()
    events = [0]
    page_errors = []
    pages = [threading.Thread(target=page, args=(c, stop, events, page_errors))
             for _ in range(PAGES)]
    answers = []  # (value, status, body)
    plugged = True
    started = time.monotonic()
    next_write = next_plug = started
    warm_at = started + min(60.0, seconds / 10)
    start_figures = None
    try:
        for t in pages:
            t.start()
        writer = c.connection()
        n = 0
        while time.monotonic() - started < seconds:
            now = time.monotonic()
            if now >= next_plug:
                # SIGUSR1 pulls the cable, SIGUSR2 puts it back.
                c.proc.send_signal(signal.SIGUSR1 if plugged else signal.SIGUSR2)
                plugged = not plugged
                next_plug += 2.5
            if now >= next_write:
                value = n % 150
                try:
                    status, _, body = c.request("POST", "/api/set", {
                        "device": 0, "name": "SPKVOL", "value": str(value)}, connection=writer)
                except OSError:
                    writer.close()
                    writer = c.connection()
                    status, body = "lost", b""
                answers.append((value, status, body))
                # The figures are taken with the device plugged in and the
                # console connected to it: just after a write that was done.
                if status == 200 and start_figures is None and now >= warm_at:
                    start_figures = (status_kib(c, "VmRSS"), fds(c))
                n += 1
                next_write += 1.0
            time.sleep(max(0.0, min(next_write, next_plug) - time.monotonic()))
        if plugged is False:
            c.proc.send_signal(signal.SIGUSR2)
        # The end's figures as the start's: after a write that was done.
        while True:
            status, _, body = c.request("POST", "/api/set", {
                "device": 0, "name": "SPKVOL", "value": "1"}, connection=writer)
            answers.append((1, status, body))
            if status == 200:
                break
            time.sleep(0.1)  # the console looks for a returned device once a second
        end_figures = (status_kib(c, "VmRSS"), fds(c))
        writer.close()
    finally:
        stop.set()
        for t in pages:
            t.join(timeout=15)
        stderr = c.stderr()
        log_writes = [w[2] for w in c.writes() if (w[0], w[1]) == SPKVOL]
        c.close()

    done = [v for v, s, _ in answers if s == 200]
    refused = [v for v, s, _ in answers if s == 409]
    other = [(v, s) for v, s, _ in answers if s not in (200, 409)]
    # The log holds, in order, every write answered as done and nothing the
    # console refused; a 502 may or may not have reached the device.
    at = 0
    agree = True
    for v, s, _ in answers:
        hit = at < len(log_writes) and log_writes[at] == v
        if s == 200 and not hit:
            agree = False
        if hit and s in (200, 502):
            at += 1
        if s not in (200, 409, 502):
            agree = False
    agree = agree and at == len(log_writes)
    rss_growth = end_figures[0] - start_figures[0]
    print("%-40s %12s %12s" % ("console soak, %g min" % minutes, "start", "end"))
    print("%-40s %12d %12d" % ("resident memory, KiB", start_figures[0], end_figures[0]))
    print("%-40s %12d %12d" % ("open descriptors", start_figures[1], end_figures[1]))
    print("%-40s %12d" % ("writes answered", len(answers)))
    print("%-40s %12d" % ("  done, and in the log", len(done)))
    print("%-40s %12d" % ("  refused: device away", len(refused)))
    print("%-40s %12d" % ("  otherwise", len(other)))
    for status in sorted({str(s) for _, s in other}):
        print("%-40s %12d" % ("    %s" % status, sum(1 for _, s in other if str(s) == status)))
    print("%-40s %12d" % ("writes in the device's log", len(log_writes)))
    print("%-40s %12d" % ("live events read by %d pages" % PAGES, events[0]))
    print("%-40s %12d" % ("unplugs seen by the console", stderr.count("has gone away")))
    missed = []
    if rss_growth > 2048:
        missed.append("resident memory grew by %d KiB" % rss_growth)
    if end_figures[1] != start_figures[1]:
        missed.append("open descriptors went from %d to %d" % (start_figures[1], end_figures[1]))
    if not agree:
        missed.append("answers and the log disagree: done %s, logged %s, other %s"
                      % (done[-10:], log_writes[-10:], other[:10]))
    for m in missed:
        print("  " + m)
    return 1 if check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
