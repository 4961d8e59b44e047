"""Runs afetunectl serve under the virtual device for the console's tests,
and reads the device's transfer log."""

import http.client
import json
import os
import re
import select
import signal
import subprocess
import tempfile
import time

BUILD = os.environ.get("AFETUNE_BUILD_DIR", "build")
VDEV = os.path.join(BUILD, "afetune-vdev")
CTL = os.path.join(BUILD, "afetunectl")
AFETUNE = os.path.join(BUILD, "afetune")

LOG_LINE = re.compile(
    r"^t=(?P<t>\S+) dev=(?P<dev>\S+) n=(?P<n>\S+) dir=(?P<dir>in|out) "
    r"bmRequestType=0x(?P<type>[0-9a-f]{2}) bRequest=0x\S+ wValue=0x(?P<value>[0-9a-f]{4}) "
    r"wIndex=0x(?P<index>[0-9a-f]{4}) wLength=(?P<length>\d+) timeout=\d+ "
    r"result=(?P<result>\S+) data=(?P<data>\S+)")


def environment():
    """The environment for the virtual device: a sanitized build needs its
    runtime loaded before the device's preload."""
    env = dict(os.environ)
    if os.environ.get("AFETUNE_SANITIZER_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["AFETUNE_SANITIZER_PRELOAD"]
    return env


def sanitized():
    return bool(os.environ.get("AFETUNE_SANITIZER_PRELOAD"))


ATTACKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "console_attacker.py")


def can_be_another_user():
    """Whether the tests may run a program as nobody: they run as root."""
    return os.geteuid() == 0 and os.path.exists("/usr/bin/setpriv")


class Attacker:
    """console_attacker.py run as another local user (nobody), its facts
    read one JSON line at a time."""

    def __init__(self, *args, env=None):
        # nobody cannot read the source tree under a private home: the
        # script goes to a folder of its own that it may read.
        self.dir = tempfile.mkdtemp(prefix="afetune-attacker-")
        os.chmod(self.dir, 0o755)
        script = os.path.join(self.dir, "attacker.py")
        with open(ATTACKER) as src, open(script, "w") as dst:
            dst.write(src.read())
        os.chmod(script, 0o644)
        self.proc = subprocess.Popen(
            ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "/usr/bin/python3", script, *map(str, args)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd="/",
            env={"PATH": "/usr/bin:/bin", **(env or {})})

    def fact(self, what, timeout=60):
        """The next fact the attacker reports; fails saying `what` it waited for."""
        fd = self.proc.stdout.fileno()
        if not select.select([fd], [], [], timeout)[0]:
            raise AssertionError("no word from the attacker within %d s: waited for %s"
                                 % (timeout, what))
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the attacker ended while the test waited for " + what)
        return json.loads(line)

    def facts_so_far(self):
        """Every fact reported up to now, without waiting for more."""
        facts = []
        fd = self.proc.stdout.fileno()
        while select.select([fd], [], [], 0)[0]:
            line = self.proc.stdout.readline()
            if not line:
                break
            facts.append(json.loads(line))
        return facts

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        import shutil
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for(condition, what, timeout=30):
    """Polls `condition` until it holds; fails saying `what` it waited for.
    For states only observable from outside (a file, a process's list)."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("waited %d s for %s" % (timeout, what))
        time.sleep(0.02)


def run(argv):
    """Runs a command line to its end; a CompletedProcess with text output."""
    return subprocess.run(argv, env=environment(), capture_output=True, text=True, timeout=30)


class Console:
    """One console: the virtual device with afetunectl serve inside it."""

    def __init__(self, vdev_args=(), ctl_args=(), serve_args=("--listen", "127.0.0.1:0")):
        self.dir = tempfile.TemporaryDirectory(prefix="afetune-console-")
        self.log = os.path.join(self.dir.name, "log")
        self.err_path = os.path.join(self.dir.name, "stderr")
        self.err = open(self.err_path, "w")
        argv = [VDEV, "--log=" + self.log, *vdev_args, "--", CTL, *ctl_args, "serve", *serve_args]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=self.err,
                                     env=environment())
        self.url = self._read_line(10).strip()
        m = re.match(r"^http://([0-9.]+):(\d+)/#token=([0-9a-f]+)$", self.url)
        if not m:
            self.stop()
            raise AssertionError("serve printed %r; stderr: %s" % (self.url, self.stderr()))
        self.port = int(m.group(2))
        self.token = m.group(3)
        self.host = "%s:%d" % (m.group(1), self.port)
        self.origin = "http://" + self.host
        self.server_pid = self._child_pid()

    def _read_line(self, timeout):
        fd = self.proc.stdout.fileno()
        line = b""
        end = time.monotonic() + timeout
        while not line.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 1)
            if not chunk:
                break
            line += chunk
        return line.decode()

    def _child_pid(self):
        with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
            return int(f.read().split()[0])

    def stderr(self):
        self.err.flush()
        with open(self.err_path) as f:
            return f.read()

    def env(self):
        """The environment the virtual device gave the server: afetune run
        with it talks to the same device."""
        with open("/proc/%d/environ" % self.server_pid, "rb") as f:
            items = f.read().split(b"\0")
        return dict(i.decode().split("=", 1) for i in items if b"=" in i)

    def afetune(self, *args):
        return subprocess.run([AFETUNE, *args], env=self.env(), capture_output=True, text=True,
                              timeout=20)

    def rss_kib(self):
        with open("/proc/%d/status" % self.server_pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def auth(self):
        """The header that carries the token, as the page sends it."""
        return {"Authorization": "Bearer " + self.token}

    def request(self, method, path, body=None, headers=None, token=True, host=None,
                origin=True, content_type="application/json", connection=None):
        """One request, on a fresh connection unless one is given (it is then
        kept open), with the token as the page sends it unless `token` is
        False or another value. Returns (status, headers, body)."""
        h = {"Host": host or self.host}
        if token:
            h["Authorization"] = "Bearer " + (token if isinstance(token, str) else self.token)
        if method == "POST":
            if origin:
                h["Origin"] = origin if isinstance(origin, str) else self.origin
            if content_type:
                h["Content-Type"] = content_type
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
        h.update(headers or {})
        c = connection or http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            c.request(method, path, body=body, headers=h)
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            if connection is None:
                c.close()

    def connection(self):
        """A keep-alive connection for request(connection=...), as a browser holds one."""
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)

    def post(self, path, body, **kw):
        status, _, data = self.request("POST", path, body, **kw)
        return status, json.loads(data) if data else None

    def get_json(self, path, **kw):
        status, _, data = self.request("GET", path, **kw)
        return status, json.loads(data) if data else None

    def transfers(self):
        """Vendor transfers of the log so far, as dicts."""
        out = []
        if not os.path.exists(self.log):
            return out
        with open(self.log) as f:
            for line in f:
                m = LOG_LINE.match(line)
                if m and m.group("n") != "std":
                    out.append(m.groupdict())
        return out

    def writes(self):
        """Vendor writes: (resource, command id, value bits, type) of each payload."""
        out = []
        for t in self.transfers():
            if t["dir"] == "out" and t["length"] == "12" and t["data"] != "-":
                raw = bytes.fromhex(t["data"])
                words = [int.from_bytes(raw[i:i + 4], "little") for i in (0, 4, 8)]
                out.append((int(t["index"], 16), *words))
        return out

    def stop(self, sig=signal.SIGTERM):
        """Sends `sig` to the server and returns the virtual device's exit code."""
        if self.proc.poll() is None:
            try:
                os.kill(self._child_pid(), sig)
            except (OSError, IndexError, ValueError):
                self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()
        self.proc.stdout.close()
        return self.proc.returncode

    def close(self):
        self.stop()
        self.dir.cleanup()
