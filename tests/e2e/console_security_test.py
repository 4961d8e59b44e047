"""The console's rules of use, tried with a plain HTTP client and raw
sockets: who may use it, what it refuses, and that it holds up under load."""

import json
import os
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from console_support import CTL, VDEV, Console, run, sanitized  # noqa: E402

SET_SPKVOL = {"device": 0, "name": "SPKVOL", "value": "75"}


class Rules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Console()
        # The first use connects to the device and identifies it; from then
        # on a refused request moves nothing at all.
        status, _ = cls.c.get_json("/api/params?device=0")
        assert status == 200

    @classmethod
    def tearDownClass(cls):
        cls.c.close()

    def assertNothingSent(self, before):
        time.sleep(0.2)
        self.assertEqual(len(self.c.transfers()), before, "the device was touched")

    def test_refusals_touch_nothing(self):
        c = self.c
        wrong = "0" * len(c.token)
        cases = [
            ("no token", "GET", "/", {"cookie": False}),
            ("no token, API", "GET", "/api/params?device=0", {"cookie": False}),
            ("wrong query token", "GET", "/?token=" + wrong, {"cookie": False}),
            ("wrong cookie", "GET", "/api/params?device=0", {"cookie": wrong}),
            ("token in the query of the API", "GET", "/api/params?device=0&token=" + c.token,
             {"cookie": False}),
            ("foreign Host", "GET", "/api/params?device=0", {"host": "evil.example:%d" % c.port}),
            ("rebound name", "GET", "/", {"host": "attacker.example", "cookie": False}),
            ("write without token", "POST", "/api/set", {"cookie": False}),
            ("cross-origin write", "POST", "/api/set", {"origin": "http://evil.example"}),
            ("write without Origin", "POST", "/api/set", {"origin": False}),
            ("write from another port", "POST", "/api/set",
             {"origin": "http://127.0.0.1:%d" % (c.port + 1)}),
            ("write with a foreign Host", "POST", "/api/set", {"host": "evil.example"}),
            ("restore cross-origin", "POST", "/api/profile/restore",
             {"origin": "http://evil.example"}),
        ]
        for what, method, path, kw in cases:
            with self.subTest(what):
                before = len(c.transfers())
                body = SET_SPKVOL if method == "POST" else None
                status, headers, _ = c.request(method, path, body, **kw)
                self.assertEqual(status, 403)
                self.assertNotIn("Set-Cookie", headers)
                self.assertNothingSent(before)

    def test_changes_are_json_posts(self):
        c = self.c
        before = len(c.transfers())
        status, _, _ = c.request("POST", "/api/set", json.dumps(SET_SPKVOL),
                                 content_type="text/plain")
        self.assertEqual(status, 415)
        status, _, _ = c.request("GET", "/api/set?device=0&name=SPKVOL&value=75")
        self.assertIn(status, (404, 405))
        for method in ("PUT", "DELETE", "PATCH"):
            status, _, _ = c.request(method, "/api/set", json.dumps(SET_SPKVOL))
            self.assertEqual(status, 403, method)
        self.assertNothingSent(before)

    def test_first_load_hands_the_token_over_as_a_strict_cookie(self):
        c = self.c
        status, headers, _ = c.request("GET", "/?token=" + c.token, cookie=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/")
        cookie = headers["Set-Cookie"]
        self.assertTrue(cookie.startswith("afetune_token=%s;" % c.token))
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        for path in ("/", "/console.js", "/console.css", "/api/devices"):
            status, headers, body = c.request("GET", path)
            self.assertEqual(status, 200, path)
            self.assertFalse([h for h in headers if h.lower().startswith("access-control")], path)
            self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        # localhost names the console too.
        status, _, _ = c.request("GET", "/api/devices", host="localhost:%d" % c.port)
        self.assertEqual(status, 200)

    def test_no_file_is_served_from_disk(self):
        c = self.c
        for path in ("/etc/passwd", "/../../etc/passwd", "/index.html/../../etc/passwd",
                     "/%2e%2e/%2e%2e/etc/passwd", "/src/ctl/console/console.js", "/api"):
            with self.subTest(path):
                status, _, body = c.request("GET", path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"root:", body)

    def test_the_page_loads_nothing_from_elsewhere(self):
        for path in ("/", "/console.js", "/console.css"):
            _, _, body = self.c.request("GET", path)
            text = body.decode()
            for outside in ("http://", "https://", "//cdn", "@import"):
                if outside == "http://" and path == "/console.js":
                    # The SVG namespace is a name, not a resource.
                    text = text.replace('"http://www.w3.org/2000/svg"', "")
                self.assertNotIn(outside, text, path)

    def test_malformed_and_oversized_requests_are_refused_and_the_server_serves_on(self):
        c = self.c
        before = len(c.transfers())
        status, body = c.post("/api/set", "{not json")
        self.assertEqual(status, 400)
        self.assertFalse(body["ok"])
        for bad in ([], {"device": 0}, {"device": "0", "name": "SPKVOL", "value": "1"},
                    {"device": 0, "name": "SPKVOL", "value": 75}):
            status, _ = c.post("/api/set", bad)
            self.assertEqual(status, 400, bad)
        big = '{"device":0,"name":"x","text":"' + "#" * (1 << 20) + '"}'
        status, _, _ = c.request("POST", "/api/profile/restore", big)
        self.assertEqual(status, 413)
        for raw in (b"GARBAGE\r\n\r\n", b"GET / HTTP/1.1\r\nHost: " + c.host.encode() +
                    b"\r\nX: " + b"a" * 20000 + b"\r\n\r\n",
                    b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n"):
            s = socket.create_connection(("127.0.0.1", c.port), timeout=10)
            s.sendall(raw)
            answer = s.recv(200)
            s.close()
            self.assertRegex(answer, rb"^HTTP/1\.1 4\d\d ", raw[:20])
        self.assertNothingSent(before)
        status, _, _ = c.request("GET", "/api/devices")
        self.assertEqual(status, 200)

    def test_a_slow_client_times_out_while_others_are_served(self):
        c = self.c
        slow = socket.create_connection(("127.0.0.1", c.port), timeout=30)
        slow.sendall(b"GET /api/devices HTTP/1.1\r\nHost: " + c.host.encode())
        started = time.monotonic()
        status, _, _ = c.request("GET", "/api/devices")
        self.assertEqual(status, 200)
        # The unfinished request is refused once the read has timed out.
        answer = slow.recv(100)
        waited = time.monotonic() - started
        slow.close()
        self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 400 "), answer)
        self.assertGreater(waited, 3)
        self.assertLess(waited, 12)

    def test_invalid_values_are_refused_by_the_server_with_the_reason(self):
        c = self.c
        cases = [
            ("SPKVOL", "151", "SPKVOL: 151 is above the maximum 150"),
            ("SPKVOL", "-1", "SPKVOL: -1 is below the minimum 0"),
            ("SPKVOL", "7x", "SPKVOL: '7x' has characters after the number"),
            ("SPKVOL", "0x10", "SPKVOL: '0x10' has characters after the number"),
            ("SPKVOL", "", "SPKVOL: missing value after '='"),
            ("AGCGAIN", "nan", "AGCGAIN: 'nan' is not a number"),
            ("DOAANGLE", "10", "DOAANGLE is read-only and cannot be set"),
            ("NOSUCH", "1", "unknown parameter 'NOSUCH' for SmartHome devices"),
            ("SPKVOL=1", "1", "no parameter has such a name"),
        ]
        for name, value, why in cases:
            with self.subTest(name=name, value=value):
                before = len(c.transfers())
                status, body = c.post("/api/set", {"device": 0, "name": name, "value": value})
                self.assertEqual(status, 422)
                self.assertEqual(body["error"], why)
                self.assertNothingSent(before)

    def test_fifty_clients_for_thirty_seconds(self):
        c = self.c
        failures = []
        counts = [0] * 50
        stop_at = time.monotonic() + 30

        def client(i):
            connection = c.connection()
            while time.monotonic() < stop_at:
                try:
                    if i % 5 == 0:
                        body = {"device": 0, "name": "MICVOL", "value": str(i)}
                        status, _, _ = c.request("POST", "/api/set", json.dumps(body),
                                                 connection=connection)
                    else:
                        status, _, _ = c.request("GET", "/api/devices" if i % 2 else "/",
                                                 connection=connection)
                except OSError as e:
                    status = repr(e)
                    connection.close()
                if status != 200:
                    failures.append(status)
                counts[i] += 1
            connection.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        time.sleep(8)
        warm = c.rss_kib()
        for t in threads:
            t.join()
        end = c.rss_kib()
        self.assertEqual(failures, [])
        self.assertTrue(all(n > 0 for n in counts))
        if sanitized():
            return  # the sanitizer keeps freed memory in quarantine by design
        # Flat: a leak per request would grow by megabytes over tens of
        # thousands of requests.
        print("RSS after warm-up %d KiB, at the end %d KiB; %d requests" % (warm, end, sum(counts)),
              file=sys.stderr)
        self.assertLess(end - warm, 4096, "RSS %d KiB after warm-up, %d KiB at the end" % (warm, end))


class FailedWrites(unittest.TestCase):
    """What the console reports when a write fails: a stalled transfer was
    not written, one that timed out may have been."""

    PROFILE = {"device": 0, "name": "two.ini", "text": "[smarthome]\nSPKVOL = 20\nMICVOL = 30\n"}

    def test_restore_and_set_tell_what_may_have_been_written(self):
        cases = [
            ("timeout", [], ["SPKVOL"], ["MICVOL"], "may have been written"),
            ("stall", [], [], ["SPKVOL", "MICVOL"], "not written"),
        ]
        for kind, written, maybe, not_written, said in cases:
            with self.subTest(kind):
                c = Console(vdev_args=("--fail-writes=" + kind,))
                try:
                    status, body = c.post("/api/profile/restore", self.PROFILE)
                    self.assertEqual(status, 502)
                    self.assertFalse(body["ok"])
                    self.assertEqual(body["written"], written)
                    self.assertEqual(body["may_have_been_written"], maybe)
                    self.assertEqual(body["not_written"], not_written)
                    self.assertEqual(body["error"],
                                     "writing SPKVOL (two.ini line 2) failed (%s)" % said)
                    status, body = c.post("/api/set",
                                          {"device": 0, "name": "SPKVOL", "value": "5"})
                    self.assertEqual(status, 502)
                    self.assertEqual(body["error"], "writing SPKVOL failed (%s)" % said)
                finally:
                    c.close()


class Lifecycle(unittest.TestCase):
    def test_ends_by_sigint_and_by_sigterm(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                c = Console()
                status, _, _ = c.request("GET", "/api/devices")
                self.assertEqual(status, 200)
                rc = c.stop(sig)
                c.close()
                self.assertEqual(rc, 128 + sig)

    def test_ends_by_its_signal_while_a_page_watches(self):
        c = Console()
        try:
            conn = c.connection()
            conn.request("GET", "/api/events?device=0",
                         headers={"Host": c.host, "Cookie": "afetune_token=" + c.token})
            r = conn.getresponse()
            self.assertEqual(r.getheader("Content-Type"), "text/event-stream")
            # Lines of the chunked stream: a chunk's size, then the event.
            lines = [r.fp.readline() for _ in range(2)]
            self.assertTrue(lines[1].startswith(b"data: {"), lines)
            started = time.monotonic()
            self.assertEqual(c.stop(signal.SIGTERM), 128 + signal.SIGTERM)
            self.assertLess(time.monotonic() - started, 5)
            conn.close()
        finally:
            c.close()

    def test_open_starts_the_desktops_browser_on_the_address(self):
        import tempfile
        with tempfile.TemporaryDirectory() as bin_dir:
            seen = os.path.join(bin_dir, "seen")
            opener = os.path.join(bin_dir, "xdg-open")
            with open(opener, "w") as f:
                f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s\n' % seen)
            os.chmod(opener, 0o755)
            old_path = os.environ["PATH"]
            os.environ["PATH"] = bin_dir + ":" + old_path
            try:
                c = Console(serve_args=("--listen", "127.0.0.1:0", "--open"))
                deadline = time.monotonic() + 10
                while not os.path.exists(seen) and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.1)
                with open(seen) as f:
                    self.assertEqual(f.read(), c.url + "\n")
                c.close()
            finally:
                os.environ["PATH"] = old_path

    def test_usage_and_no_device(self):
        r = run([CTL, "serve", "--listen", "example.com:80"])
        self.assertEqual(r.returncode, 2)
        self.assertIn("--listen 'example.com:80'", r.stderr)
        r = run([CTL, "serve", "extra"])
        self.assertEqual(r.returncode, 2)
        r = run([VDEV, "--no-device", "--", CTL, "serve"])
        self.assertEqual(r.returncode, 3)
        self.assertEqual(r.stdout, "")
        r = run([VDEV, "--", CTL, "-s", "9:9", "serve"])
        self.assertEqual(r.returncode, 3)

    def test_a_busy_default_port_moves_to_the_next_and_a_foreign_address_is_warned_of(self):
        busy = socket.socket()
        busy.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            busy.bind(("127.0.0.1", 8737))
            busy.listen()
        except OSError:
            busy.close()
            self.skipTest("port 8737 is in use here")
        try:
            c = Console(serve_args=())
            self.assertGreater(c.port, 8737)
            self.assertNotIn("warning", c.stderr())
            c.close()
        finally:
            busy.close()
        c = Console(serve_args=("--listen", "0.0.0.0:0"))
        try:
            self.assertIn("serve: warning: listening on 0.0.0.0, beyond this machine; anyone who "
                          "has the address can tune the device", c.stderr())
            self.assertNotIn(c.token, c.stderr())
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
