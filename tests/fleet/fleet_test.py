#!/usr/bin/env python3
"""A fleet over SSH: hosts in network namespaces made here, each with its own
sshd and its own emulated bus of two devices that keep their values
(afetune-vdev --state), and one playbook with the collection's three modules
run from this control node. Then Prometheus reads the metrics that the
metrics unit's command writes for node_exporter.

    fleet_test.py BUILD_DIR SOURCE_DIR HOSTS [--forks N] [--no-prometheus]

Needs root (network namespaces), Debian's openssh-server, ansible-core, and
for the second part prometheus and prometheus-node-exporter; exits 77 (a
skip) without them. Traffic stays on the namespaces' own loopback: the
control node reaches each sshd through `ip netns exec`, not over a network.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77
PROFILE = "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\n"

PLAYBOOK = """\
- name: The fleet keeps its tuning
  hosts: all
  gather_facts: false
  tasks:
    - name: Every device keeps the kept profile
      afetune.tools.profile:
        path: "{{ profile }}"
        device: all
        executable: "{{ afetunectl }}"

    - name: Living rooms keep gain control on
      afetune.tools.values:
        values:
          AGCONOFF: 1
        device: all
        executable: "{{ afetunectl }}"
      when: "'living' in group_names"

    - name: What each host has
      afetune.tools.info:
        executable: "{{ afetunectl }}"
      register: rooms
"""

# Each host's afetunectl: the real one under the host's own emulated bus,
# whose values outlive the run; with a file "drop" beside it the devices
# acknowledge writes and keep nothing.
WRAPPER = """\
#!/bin/sh
d={dir}
drop=
[ -e "$d/drop" ] && drop=--writes=ignore
{vdev} --devices=2 --state="$d/state" --log="$d/last.log" $drop -- {ctl} "$@"
rc=$?
cat "$d/last.log" >>"$d/usb.log"
exit $rc
"""

SSHD_CONFIG = """\
ListenAddress 127.0.0.1
Port 22
HostKey {work}/host_key
PidFile {dir}/sshd.pid
AuthorizedKeysFile {work}/client_key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
"""


def sh(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


class Fleet:
    def __init__(self, build, source, count, forks):
        self.build, self.source, self.count, self.forks = build, source, count, forks
        self.work = tempfile.mkdtemp(prefix="afetune-fleet.")
        self.tag = "afetune-fleet-%d" % os.getpid()
        self.namespaces, self.daemons = [], []
        self.hosts = ["host%02d" % (i + 1) for i in range(count)]
        self.living = [h for i, h in enumerate(self.hosts) if i % 3 == 0]

    def namespace(self, name):
        ns = "%s-%s" % (self.tag, name)
        sh("ip", "netns", "add", ns)
        self.namespaces.append(ns)
        sh("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")
        return ns

    def start(self, ns, argv, ready):
        """Starts argv in ns and waits for the line `ready` on its stderr."""
        p = subprocess.Popen(["ip", "netns", "exec", ns] + argv, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.daemons.append(p)
        seen = []
        for line in p.stderr:
            seen.append(line)
            if ready in line:
                return p
        raise AssertionError("%s ended before '%s':\n%s" % (argv[0], ready, "".join(seen)))

    def host_dir(self, host):
        return os.path.join(self.work, host)

    def set_up(self):
        sh("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.work + "/host_key")
        sh("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.work + "/client_key")
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege separation folder
        hosts = {}
        for host in self.hosts:
            d = self.host_dir(host)
            os.makedirs(d)
            with open(d + "/profile", "w") as f:
                f.write(PROFILE)
            with open(d + "/afetunectl", "w") as f:
                f.write(WRAPPER.format(dir=d, vdev=self.build + "/afetune-vdev",
                                       ctl=self.build + "/afetunectl"))
            with open(d + "/sshd_config", "w") as f:
                f.write(SSHD_CONFIG.format(work=self.work, dir=d))
            ns = self.namespace(host)
            # ssh's connection to the host's sshd: bash's /dev/tcp inside the
            # host's namespace, relayed over the proxy's stdin and stdout.
            with open(d + "/proxy", "w") as f:
                f.write("#!/bin/bash\nexec ip netns exec %s bash -c "
                        "'exec 3<>/dev/tcp/127.0.0.1/22; cat <&3 & exec cat >&3'\n" % ns)
            for name in ("afetunectl", "proxy"):
                os.chmod(d + "/" + name, 0o755)
            self.start(ns, ["/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"],
                       "Server listening on 127.0.0.1 port 22")
            hosts[host] = {
                "ansible_host": "127.0.0.1", "ansible_user": "root",
                "ansible_ssh_private_key_file": self.work + "/client_key",
                "ansible_python_interpreter": "/usr/bin/python3",
                "ansible_ssh_common_args": "-o ProxyCommand=%s/proxy -o StrictHostKeyChecking=no "
                                           "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR" % d,
                "afetunectl": d + "/afetunectl", "profile": d + "/profile"}
        inventory = {"all": {"hosts": hosts,
                             "children": {"living": {"hosts": {h: {} for h in self.living}}}}}
        with open(self.work + "/inventory.json", "w") as f:
            json.dump(inventory, f)
        with open(self.work + "/fleet.yml", "w") as f:
            f.write(PLAYBOOK)

    def play(self, *flags):
        """Runs the playbook; returns (seconds, stats per host, results per
        host and task)."""
        env = dict(os.environ, ANSIBLE_STDOUT_CALLBACK="json", ANSIBLE_NOCOLOR="1",
                   ANSIBLE_COLLECTIONS_PATH=self.source + "/contrib/ansible",
                   ANSIBLE_HOST_KEY_CHECKING="false",
                   ANSIBLE_SSH_CONTROL_PATH_DIR=self.work + "/cp",
                   ANSIBLE_LOCAL_TEMP=self.work + "/tmp", ANSIBLE_REMOTE_TEMP=self.work + "/rtmp")
        began = time.monotonic()
        p = subprocess.run(["ansible-playbook", "-i", self.work + "/inventory.json",
                            "-f", str(self.forks), *flags, self.work + "/fleet.yml"],
                           env=env, capture_output=True, text=True, check=False)
        seconds = time.monotonic() - began
        try:
            report = json.loads(p.stdout)
        except ValueError:
            raise AssertionError("no JSON from ansible-playbook:\n" + p.stdout + p.stderr)
        if sorted(report["stats"]) != sorted(self.hosts):
            raise AssertionError("ansible-playbook did not run on every host:\n" + p.stdout[-3000:]
                                 + p.stderr[-3000:])
        results = {}
        for task in report["plays"][0]["tasks"]:
            for host, r in task["hosts"].items():
                results.setdefault(host, {})[task["task"]["name"]] = r
        return seconds, report["stats"], results

    def ctl(self, host, *args):
        return subprocess.run([self.host_dir(host) + "/afetunectl", *args],
                              capture_output=True, text=True, check=False)

    def writes(self, host):
        try:
            with open(self.host_dir(host) + "/usb.log") as f:
                return sum(1 for line in f if " dir=out bmRequestType=0x40 " in line)
        except FileNotFoundError:
            return 0

    def tear_down(self):
        for p in self.daemons:
            p.send_signal(signal.SIGTERM)
        for p in self.daemons:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "del", ns], check=False)
        shutil.rmtree(self.work, ignore_errors=True)


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    return 0 if ok else 1


def fleet_runs(f):
    failed = 0
    n, living = len(f.hosts), len(f.living)

    # 1: the profile everywhere, the values on the living rooms.
    t1, stats, _ = f.play()
    print("run 1 (first): %.1f s" % t1)
    changed = sum(s["changed"] for s in stats.values())
    failed += check(changed == n + living,
                    "run 1 changed %d tasks (one per host, one more per living room: %d)"
                    % (changed, n + living))
    failed += check(all(s["failures"] == 0 and s["unreachable"] == 0 for s in stats.values()),
                    "run 1 failed nowhere")
    same = True
    for host in f.hosts:
        r = f.ctl(host, "-a", "diff", "--json", f.host_dir(host) + "/profile")
        objects = [json.loads(line) for line in r.stdout.splitlines()]
        same = same and r.returncode == 0 and len(objects) == 2 and all(o["same"] for o in objects)
    failed += check(same, "every device of every host then diffs equal")
    agc = all(json.loads(f.ctl(h, "-a", "get", "--json", "AGCONOFF").stdout.splitlines()[1])
              ["values"]["AGCONOFF"] == 1 for h in f.living)
    failed += check(agc, "the living rooms' devices hold AGCONOFF 1")

    # 2: nothing to do, nothing written.
    before = {h: f.writes(h) for h in f.hosts}
    t2, stats, _ = f.play()
    print("run 2 (again): %.1f s" % t2)
    failed += check(all(s["changed"] == 0 and s["failures"] == 0 for s in stats.values()),
                    "run 2 changed nothing")
    failed += check(all(f.writes(h) == before[h] for h in f.hosts), "run 2 wrote nothing")

    # 3: a value changed behind Ansible's back; check mode reports that one.
    moved = f.hosts[1]
    f.ctl(moved, "-s", "001:003", "set", "SPKVOL=5")
    before = {h: f.writes(h) for h in f.hosts}
    t3, stats, results = f.play("--check")
    print("run 3 (--check): %.1f s" % t3)
    failed += check([h for h in f.hosts if stats[h]["changed"]] == [moved],
                    "run 3 reports %s alone" % moved)
    devices = results[moved]["Every device keeps the kept profile"]["devices"]
    failed += check([d["device"] for d in devices if d["changed"]] == ["001:003"],
                    "... its device 001:003 alone")
    failed += check(all(f.writes(h) == before[h] for h in f.hosts), "run 3 wrote nothing")

    # 4: a host whose devices drop writes fails with its message.
    dropping = f.hosts[-1]
    f.ctl(dropping, "-s", "001:002", "set", "AGCGAIN=7")
    open(f.host_dir(dropping) + "/drop", "w").close()
    t4, stats, results = f.play()
    print("run 4 (a dropping host): %.1f s" % t4)
    failed += check([h for h in f.hosts if stats[h]["failures"]] == [dropping],
                    "run 4 fails on %s alone" % dropping)
    msg = results[dropping]["Every device keeps the kept profile"].get("msg", "")
    failed += check(msg == "001:002: device did not keep the values: AGCGAIN",
                    "... with '%s'" % msg)
    failed += check(stats[moved]["changed"] == 1, "... and %s is mended" % moved)
    os.remove(f.host_dir(dropping) + "/drop")
    print("times: %.1f %.1f %.1f %.1f s for %d hosts, %d forks" % (t1, t2, t3, t4, n, f.forks))
    return failed


def query(ns, port, promql):
    url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (port, urllib.parse.quote(promql))
    r = subprocess.run(["ip", "netns", "exec", ns, "curl", "-sf", url], capture_output=True,
                       text=True, check=False)
    if r.returncode != 0:
        return None
    return {s["metric"].get("device"): s["value"][1] for s in json.loads(r.stdout)["data"]["result"]}


def wait_for_query(ns, port, promql, wanted, limit=120):
    """Asks Prometheus until the answer is `wanted` (each scrape is an event
    we cannot hear, so we ask again); the last answer."""
    deadline = time.monotonic() + limit
    got = None
    while time.monotonic() < deadline:
        got = query(ns, port, promql)
        if got == wanted:
            return got
        time.sleep(0.5)
    return got


def prometheus_run(f):
    failed = 0
    host = f.hosts[0]
    d = f.host_dir(host)
    textfile = os.path.join(f.work, "textfile")
    os.makedirs(textfile)
    # The metrics unit's command, with this build's afetunectl under the
    # host's bus, this test's textfile folder and the host's profile.
    with open(f.source + "/packaging/afetune-metrics.service.in") as unit:
        exec_start = [line.split("=", 1)[1].split() for line in unit
                      if line.startswith("ExecStart=")][0]
    args = [a.replace("/var/lib/prometheus/node-exporter", textfile) for a in exec_start[1:]]
    args += ["--profile", d + "/profile"]

    def service():
        r = f.ctl(host, *args)
        return r.returncode == 0 and os.path.exists(textfile + "/afetune.prom")

    ns = f.namespace("prometheus")
    f.start(ns, ["/usr/bin/prometheus-node-exporter", "--web.listen-address=127.0.0.1:9100",
                 "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + textfile], "Listening on")
    with open(f.work + "/prometheus.yml", "w") as c:
        c.write("global:\n  scrape_interval: 1s\nscrape_configs:\n"
                "  - job_name: node\n    static_configs:\n"
                "      - targets: ['127.0.0.1:9100']\n")
    f.start(ns, ["/usr/bin/prometheus", "--config.file=" + f.work + "/prometheus.yml",
                 "--storage.tsdb.path=" + f.work + "/tsdb", "--web.listen-address=127.0.0.1:9090"],
            "Server is ready to receive web requests")
    failed += check(service(), "the metrics unit's command wrote afetune.prom")
    got = wait_for_query(ns, 9090, "afetune_profile_differences", {"001:002": "0", "001:003": "0"})
    failed += check(got == {"001:002": "0", "001:003": "0"},
                    "PromQL afetune_profile_differences: 0 for each device (%s)" % got)
    f.ctl(host, "-s", "001:003", "set", "SPKVOL=5")
    failed += check(service(), "the command ran again after a set")
    got = wait_for_query(ns, 9090, "afetune_profile_differences", {"001:002": "0", "001:003": "1"})
    failed += check(got == {"001:002": "0", "001:003": "1"},
                    "... then 1 for the device that was set (%s)" % got)
    return failed


def main():
    args = sys.argv[1:]
    forks = 10
    if "--forks" in args:
        i = args.index("--forks")
        forks = int(args[i + 1])
        del args[i:i + 2]
    with_prometheus = "--no-prometheus" not in args
    args = [a for a in args if a != "--no-prometheus"]
    build, source, count = os.path.abspath(args[0]), os.path.abspath(args[1]), int(args[2])
    needed = ["/usr/sbin/sshd", shutil.which("ansible-playbook"), shutil.which("ssh-keygen")]
    if with_prometheus:
        needed += ["/usr/bin/prometheus", "/usr/bin/prometheus-node-exporter",
                   shutil.which("curl")]
    if os.geteuid() != 0 or not all(p and os.access(p, os.X_OK) for p in needed):
        print("skipped: needs root, sshd, ansible-playbook%s" %
              (", prometheus, prometheus-node-exporter and curl" if with_prometheus else ""))
        return SKIP
    if subprocess.run(["ip", "netns", "add", "afetune-fleet-probe-%d" % os.getpid()],
                      capture_output=True, check=False).returncode != 0:
        print("skipped: no network namespaces here")
        return SKIP
    subprocess.run(["ip", "netns", "del", "afetune-fleet-probe-%d" % os.getpid()], check=False)
    f = Fleet(build, source, count, forks)
    try:
        began = time.monotonic()
        f.set_up()
        print("%d hosts up in %.1f s" % (count, time.monotonic() - began), flush=True)
        failed = fleet_runs(f)
        if with_prometheus:
            failed += prometheus_run(f)
    finally:
        f.tear_down()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
