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
from console_support import (CTL, VDEV, Attacker, Console, can_be_another_user,  # noqa: E402
                             run, sanitized, wait_for)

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
        # The device logs a transfer before it answers it, and the server
        # answers a request after its transfers: once the answer is in,
        # every transfer it made is in the log.
        self.assertEqual(len(self.c.transfers()), before, "the device was touched")

    def test_refusals_touch_nothing(self):
        c = self.c
        wrong = "0" * len(c.token)
        cases = [
            ("no token", "GET", "/api/params?device=0", {"token": False}),
            ("wrong token", "GET", "/api/params?device=0", {"token": wrong}),
            ("token in the query", "GET", "/api/params?device=0&token=" + c.token,
             {"token": False}),
            ("token in a cookie", "GET", "/api/params?device=0",
             {"token": False, "headers": {"Cookie": "afetune_token=" + c.token}}),
            ("token as another scheme", "GET", "/api/params?device=0",
             {"token": False, "headers": {"Authorization": "Basic " + c.token}}),
            ("foreign Host", "GET", "/api/params?device=0", {"host": "evil.example:%d" % c.port}),
            ("the page for a rebound name", "GET", "/", {"host": "attacker.example"}),
            ("write without token", "POST", "/api/set", {"token": False}),
            ("write with a cookie only", "POST", "/api/set",
             {"token": False, "headers": {"Cookie": "afetune_token=" + c.token}}),
            ("cross-origin write", "POST", "/api/set", {"origin": "http://evil.example"}),
            ("write without Origin", "POST", "/api/set", {"origin": False}),
            ("write from another port", "POST", "/api/set",
             {"origin": "http://127.0.0.1:%d" % (c.port + 1)}),
            ("write with a foreign Host", "POST", "/api/set", {"host": "evil.example"}),
            ("restore cross-origin", "POST", "/api/profile/restore",
             {"origin": "http://evil.example"}),
            ("filter cross-origin", "POST", "/api/filter", {"origin": "http://evil.example"}),
            ("keep without token", "POST", "/api/profile/keep", {"token": False}),
            ("keep cross-origin", "POST", "/api/profile/keep", {"origin": "http://evil.example"}),
        ]
        for what, method, path, kw in cases:
            with self.subTest(what):
                before = len(c.transfers())
                body = SET_SPKVOL if method == "POST" else None
                status, headers, _ = c.request(method, path, body, **kw)
                self.assertEqual(status, 403)
                self.assertNotIn("Set-Cookie", headers)
                self.assertNothingSent(before)

    def test_changes_are_json_posts_and_no_get_changes_anything(self):
        c = self.c
        before = len(c.transfers())
        status, _, _ = c.request("POST", "/api/set", json.dumps(SET_SPKVOL),
                                 content_type="text/plain")
        self.assertEqual(status, 415)
        for path in ("/api/set?device=0&name=SPKVOL&value=75",
                     "/api/filter?device=0&kind=AECFILTER",
                     "/api/profile/restore?device=0", "/api/profile/keep?device=0"):
            status, _, _ = c.request("GET", path)
            self.assertEqual(status, 405, path)
        for method in ("PUT", "DELETE", "PATCH"):
            status, _, _ = c.request(method, "/api/set", json.dumps(SET_SPKVOL))
            self.assertEqual(status, 403, method)
        # A cross-origin page's request with the header needs a preflight:
        # refused, and nothing in the answer grants it.
        status, headers, _ = c.request("OPTIONS", "/api/set", token=False, headers={
            "Origin": "http://evil.example", "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "authorization,content-type"})
        self.assertEqual(status, 403)
        self.assertFalse([h for h in headers if h.lower().startswith("access-control")])
        self.assertNothingSent(before)

    def test_no_get_writes_to_the_device(self):
        c = self.c
        before = len(c.transfers())
        for path in ("/", "/console.js", "/console.css", "/api/devices", "/api/params?device=0",
                     "/api/profile?device=0", "/api/filter?device=0&kind=AECFILTER",
                     "/api/filter?device=0&kind=NLMODEL", "/api/set?device=0&name=SPKVOL&value=1",
                     "/api/profile/restore", "/api/profile/compare"):
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    c.request(method, path)
        moved = [t for t in c.transfers()[before:] if t["dir"] == "out"]
        self.assertEqual(moved, [], "a GET sent vendor requests out to the device")
        # The live stream, on a console of its own: its sampling goes on a
        # moment after the page has gone.
        watched = Console()
        try:
            conn = watched.connection()
            conn.request("GET", "/api/events?device=0", headers={"Host": watched.host,
                                                                 **watched.auth()})
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            for _ in range(6):  # three events: a chunk's size, then the event
                r.fp.readline()
            conn.close()
            self.assertEqual([t for t in watched.transfers() if t["dir"] == "out"], [])
        finally:
            watched.close()

    def test_the_page_needs_no_token_and_no_answer_sets_a_cookie(self):
        c = self.c
        for path in ("/", "/console.js", "/console.css"):
            status, headers, body = c.request("GET", path, token=False)
            self.assertEqual(status, 200, path)
            self.assertNotIn(c.token.encode(), body)
            self.assertNotIn("Set-Cookie", headers)
            self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
        for path in ("/api/devices", "/api/params?device=0", "/api/profile?device=0"):
            status, headers, _ = c.request("GET", path)
            self.assertEqual(status, 200, path)
            self.assertNotIn("Set-Cookie", headers)
            self.assertFalse([h for h in headers if h.lower().startswith("access-control")], path)
        # localhost names the console too.
        status, _, _ = c.request("GET", "/api/devices", host="localhost:%d" % c.port)
        self.assertEqual(status, 200)

    def test_device_ids_are_checked_as_numbers(self):
        c = self.c
        before = len(c.transfers())
        for device in (4294967296, -1, 2 ** 64, 1.5, "0", None, True, 1e30, 32):
            with self.subTest(device=device):
                status, body = c.post("/api/set", {"device": device, "name": "SPKVOL",
                                                   "value": "75"})
                self.assertEqual(status, 400)
                status, _ = c.post("/api/filter", {"device": device, "kind": "NLMODEL"})
                self.assertEqual(status, 400)
        for query in ("4294967296", "-1", "0x0", "", "00000000000000000000", "1.0", "32"):
            with self.subTest(query=query):
                status, _ = c.get_json("/api/params?device=" + query)
                self.assertEqual(status, 400)
        self.assertNothingSent(before)
        # An id within range that no device has.
        status, _ = c.post("/api/set", {"device": 31, "name": "SPKVOL", "value": "75"})
        self.assertEqual(status, 404)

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
        # A declared length over the limit is refused from the head alone.
        s = socket.create_connection(("127.0.0.1", c.port), timeout=30)
        s.sendall(("POST /api/profile/restore HTTP/1.1\r\nHost: %s\r\nOrigin: %s\r\n"
                   "Authorization: Bearer %s\r\nContent-Type: application/json\r\n"
                   "Content-Length: %d\r\n\r\n" % (c.host, c.origin, c.token, (1 << 20) + 1)
                   ).encode())
        self.assertRegex(s.recv(200), rb"^HTTP/1\.1 413 ")
        s.close()
        for raw in (b"GARBAGE\r\n\r\n", b"GET / HTTP/1.1\r\nHost: " + c.host.encode() +
                    b"\r\nX: " + b"a" * 20000 + b"\r\n\r\n",
                    b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n"):
            s = socket.create_connection(("127.0.0.1", c.port), timeout=10)
            s.sendall(raw)
            answer = s.recv(200)
            s.close()
            # Refused with a status, or, for what is not HTTP at all, closed.
            self.assertRegex(answer, rb"^(HTTP/1\.1 4\d\d |$)", raw[:20])
            if raw.startswith(b"GET"):
                self.assertNotEqual(answer, b"", raw[:20])
        self.assertNothingSent(before)
        status, _, _ = c.request("GET", "/api/devices")
        self.assertEqual(status, 200)

    def test_a_slow_client_is_ended_at_its_deadline_while_others_are_served(self):
        c = self.c
        slow = socket.create_connection(("127.0.0.1", c.port), timeout=60)
        slow.sendall(b"GET /api/devices HTTP/1.1\r\nHost: " + c.host.encode() + b"\r\n")
        started = time.monotonic()
        status, _, _ = c.request("GET", "/api/devices")
        self.assertEqual(status, 200)
        # A header line now and then keeps the connection busy, but its
        # request has a deadline as a whole: the server ends it.
        slow.sendall(b"X-Slow: 1\r\n")
        answer = slow.recv(100)  # waits for the end of the connection
        waited = time.monotonic() - started
        slow.close()
        self.assertEqual(answer, b"")
        self.assertGreater(waited, 3, "ended before the 5 s deadline")

    def test_a_chunked_body_is_counted_as_it_arrives(self):
        c = self.c
        before = len(c.transfers())
        for mib, token, answer in ((64, c.token, "413"), (16, "", "403")):
            with self.subTest(mib=mib, token=bool(token)):
                a = Attacker("chunked", c.port, mib, token) if can_be_another_user() else None
                if a is None:
                    self.skipTest("needs root to act as another user")
                try:
                    fact = a.fact("the answer to a %d MiB chunked body" % mib)
                finally:
                    a.stop()
                self.assertTrue(fact["answer"].startswith("HTTP/1.1 " + answer), fact)
        self.assertNothingSent(before)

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

    def test_fifty_clients_on_kept_alive_connections(self):
        c = self.c
        failures = []
        per_client = 400
        counts = [0] * 50
        warmed = threading.Event()  # a quarter of all requests made
        # No client waits for the others: a kept-alive connection left idle
        # past the request deadline would be ended.

        def client(i):
            connection = c.connection()
            for n in range(per_client):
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
                if sum(counts) >= len(counts) * per_client // 4:
                    warmed.set()
            connection.close()

        threads = [threading.Thread(target=client, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        self.assertTrue(warmed.wait(timeout=120), "waited 120 s for a quarter of the requests")
        warm = c.rss_kib()
        for t in threads:
            t.join()
        end = c.rss_kib()
        self.assertEqual(failures, [])
        self.assertEqual(counts, [per_client] * 50)
        if sanitized():
            return  # the sanitizer keeps freed memory in quarantine by design
        # Flat: a leak per request would grow by megabytes over tens of
        # thousands of requests.
        print("RSS after warm-up %d KiB, at the end %d KiB; %d requests" % (warm, end, sum(counts)),
              file=sys.stderr)
        self.assertLess(end - warm, 4096, "RSS %d KiB after warm-up, %d KiB at the end" % (warm, end))


class Attacks(unittest.TestCase):
    """Another local user, without the token, tries to stall the console or
    grow it; the owner is served throughout."""

    @classmethod
    def setUpClass(cls):
        if not can_be_another_user():
            raise unittest.SkipTest("needs root to act as another user")
        cls.c = Console()
        status, _ = cls.c.get_json("/api/params?device=0")
        assert status == 200

    @classmethod
    def tearDownClass(cls):
        cls.c.close()

    def test_a_header_flood_is_refused_at_the_connections_memory(self):
        c = self.c
        before = c.rss_kib()
        a = Attacker("flood", c.port, 200000)
        try:
            a.fact("the flood to be sent or cut off")
            answer = a.fact("the answer to the flood")["answer"]
        finally:
            a.stop()
        self.assertTrue(answer.startswith("HTTP/1.1 431 "), answer)
        status, _ = c.get_json("/api/devices")
        self.assertEqual(status, 200)
        if not sanitized():
            self.assertLess(c.rss_kib() - before, 4096)

    def test_the_owner_is_served_while_hundreds_of_connections_trickle(self):
        c = self.c
        a = Attacker("slow", c.port, 200, 1)
        try:
            a.fact("200 slow connections to be open")
            for n in range(20):
                status, _ = c.get_json("/api/devices")
                self.assertEqual(status, 200)
                status, _ = c.post("/api/set", {"device": 0, "name": "SPKVOL", "value": str(n)})
                self.assertEqual(status, 200)
        finally:
            a.stop()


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
            conn.request("GET", "/api/events?device=0", headers={"Host": c.host, **c.auth()})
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

    def test_open_hands_the_browser_a_private_page_and_no_argv_holds_the_token(self):
        import tempfile
        with tempfile.TemporaryDirectory() as bin_dir:
            seen = os.path.join(bin_dir, "seen")
            opener = os.path.join(bin_dir, "xdg-open")
            # The stand-in browser notes what it was given and how it was
            # started, then stays, as a browser would, until the test ends it.
            with open(opener, "w") as f:
                f.write('#!/bin/sh\n'
                        '{ echo "pid $$"; echo "arg $*"; grep -E "^Sig(Blk|Ign):" /proc/self/status\n'
                        '  stat -c "page %%a" "$1"; stat -c "folder %%a" "$(dirname "$1")"\n'
                        '  echo "content $(cat "$1")"; } > %s.part\n'
                        'mv %s.part %s\nexec sleep 600\n' % (seen, seen, seen))
            os.chmod(opener, 0o755)
            old_path = os.environ["PATH"]
            os.environ["PATH"] = bin_dir + ":" + old_path
            try:
                c = Console(serve_args=("--listen", "127.0.0.1:0", "--open"))
            finally:
                os.environ["PATH"] = old_path
            try:
                wait_for(lambda: os.path.exists(seen), "the stand-in browser's notes")
                with open(seen) as f:
                    notes = dict(line.rstrip("\n").split(maxsplit=1) for line in f)
                page = notes["arg"]
                self.assertNotIn(c.token, page)
                self.assertEqual((notes["page"], notes["folder"]), ("600", "700"))
                self.assertIn(c.url, notes["content"])
                self.assertEqual(notes["SigBlk:"], "0" * 16)
                self.assertEqual(notes["SigIgn:"], "0" * 16)
                if can_be_another_user():
                    a = Attacker("cmdlines", env={"NEEDLE": c.token})
                    try:
                        fact = a.fact("a scan of every process's command line")
                    finally:
                        a.stop()
                    self.assertNotEqual(fact["uid"], 0)
                    self.assertEqual(fact["holders"], [])
                # The opener ends: the console reaps it.
                os.kill(int(notes["pid"]), signal.SIGTERM)
                children = "/proc/%d/task/%d/children" % (c.server_pid, c.server_pid)
                wait_for(lambda: open(children).read().strip() == "",
                         "the console to reap its opener")
            finally:
                c.close()
            self.assertFalse(os.path.exists(page), "the page outlived the console")
            self.assertFalse(os.path.exists(os.path.dirname(page)))

    def test_a_second_console_takes_the_next_port_and_a_busy_listen_port_is_exit_2(self):
        first = Console(serve_args=())
        try:
            second = Console(serve_args=())
            try:
                self.assertGreater(second.port, first.port)
                for c in (first, second):
                    for _ in range(10):
                        status, _ = c.post("/api/set", SET_SPKVOL)
                        self.assertEqual(status, 200, c.port)
                self.assertEqual(len(first.writes()), 10)
                self.assertEqual(len(second.writes()), 10)
            finally:
                second.close()
            r = run([VDEV, "--", CTL, "serve", "--listen", "127.0.0.1:%d" % first.port])
            self.assertEqual(r.returncode, 2)
            self.assertIn("Address already in use", r.stderr)
            # No second listener on a port, even one another user shares on
            # purpose.
            if can_be_another_user():
                holder = Attacker("listen")
                try:
                    port = holder.fact("the other user's listener")["port"]
                    r = run([VDEV, "--", CTL, "serve", "--listen", "127.0.0.1:%d" % port])
                    self.assertEqual(r.returncode, 2)
                    self.assertIn("Address already in use", r.stderr)
                finally:
                    holder.stop()
        finally:
            first.close()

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
