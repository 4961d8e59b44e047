"""The console's costs, through the virtual device: bytes of the first load,
transfers of one write, and the live interval and reads per interval with 1,
5 and 20 pages watching.

    bench/console.py [--check]        (AFETUNE_BUILD_DIR: the build, default build/)

With --check it exits 1 when a figure misses its target: a first load under
150 KB, a write of one transfer plus its read-back, and for every number of
pages one read of each live value per interval, at an interval within 10 %
of 0.1 s."""

import http.client
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from console_support import Console  # noqa: E402

FIRST_LOAD_TARGET = 150 * 1024
INTERVAL = 0.1
# The requests a first load makes: the page, its two files,
# the devices and the catalogue with its values.
FIRST_LOAD = ["/", "/console.js", "/console.css", "/api/devices", "/api/params?device=0"]


def first_load_bytes(c):
    total = 0
    for path in FIRST_LOAD:
        status, headers, body = c.request("GET", path)
        assert status == 200, path
        head = sum(len(k) + len(v) + 4 for k, v in headers.items()) + 20
        total += head + len(body)
    return total


def write_transfers(c):
    c.get_json("/api/params?device=0")
    before = len(c.transfers())
    status, body = c.post("/api/set", {"device": 0, "name": "SPKVOL", "value": "42"})
    assert status == 200 and body["value"] == "42", body
    # The device logs each transfer before answering it: the answer's
    # transfers are all in the log.
    moved = c.transfers()[before:]
    writes = sum(1 for t in moved if t["dir"] == "out")
    reads = sum(1 for t in moved if t["dir"] == "in" and t["index"] == "0018")
    return writes, reads


def watch(c, pages, seconds):
    """Opens `pages` live streams for `seconds`; returns the events' mean
    interval per page and the DOAANGLE reads per second meanwhile."""
    stamps = [[] for _ in range(pages)]
    stop = time.monotonic() + seconds

    def page(i):
        conn = http.client.HTTPConnection("127.0.0.1", c.port, timeout=10)
        conn.request("GET", "/api/events?device=0",
                     headers={"Host": c.host, **c.auth()})
        r = conn.getresponse()
        while time.monotonic() < stop:
            line = r.fp.readline()
            if line.startswith(b"data: "):
                stamps[i].append(time.monotonic())
        conn.close()

    start_reads = sum(1 for t in c.transfers() if t["index"] == "0015" and t["dir"] == "in")
    started = time.monotonic()
    threads = [threading.Thread(target=page, args=(i,)) for i in range(pages)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    reads = sum(1 for t in c.transfers() if t["index"] == "0015" and t["dir"] == "in") - start_reads
    intervals = [statistics.mean([b - a for a, b in zip(s, s[1:])]) for s in stamps if len(s) > 2]
    return intervals, reads / elapsed


def main():
    check = "--check" in sys.argv[1:]
    missed = False
    c = Console(vdev_args=("--scene=talker",))
    try:
        size = first_load_bytes(c)
        print("%-28s %10s %10s" % ("console", "figure", "target"))
        print("%-28s %10.1f %10s" % ("first load, KB", size / 1024, "< 150"))
        if size >= FIRST_LOAD_TARGET:
            missed = True
            print("  the first load is too large")
        writes, readback = write_transfers(c)
        print("%-28s %10s %10s" % ("write: transfers out, in", "%d, %d" % (writes, readback),
                                   "1, 1"))
        if (writes, readback) != (1, 1):
            missed = True
            print("  a write is not one transfer and its read-back")
        for pages in (1, 5, 20):
            intervals, reads = watch(c, pages, 4)
            worst = max(abs(i - INTERVAL) for i in intervals) if intervals else 1
            print("%-28s %10.3f %10s" % ("%d page%s: worst interval, s" % (
                pages, "" if pages == 1 else "s"), INTERVAL + worst if intervals else 0, "0.1"))
            print("%-28s %10.1f %10s" % ("  DOAANGLE reads a second", reads, "10"))
            if len(intervals) != pages or worst > INTERVAL * 0.1:
                missed = True
                print("  the live interval was not kept (noisy on a shared machine; rerun)")
            if not 8 <= reads <= 11:
                missed = True
                print("  not one read of each live value per interval")
    finally:
        c.close()
    return 1 if check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
