#!/usr/bin/env python3
"""afetune.tools.profile, values and info end to end: ansible-playbook against
localhost, with afetunectl talking to the virtual device, and the device's
transfer log as the witness of what was written.

    profile_module_test.py VDEV AFETUNECTL COLLECTIONS

runs each scenario under its own virtual device; inside it, this script runs
again with --inside and drives ansible-playbook step by step.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

PLAYBOOK = """\
- hosts: localhost
  gather_facts: false
  tasks:
    - afetune.tools.profile:
        path: "{{ profile }}"
        device: "{{ device | default(omit) }}"
        executable: "{{ afetunectl }}"
"""

# Any one task; its module and arguments come as extra variables.
ANY_TASK = """\
- hosts: localhost
  gather_facts: false
  tasks:
    - name: The task
      action:
        module: "{{ task_module }}"
        args: "{{ task_args }}"
"""


class Host:
    """One scenario: a work folder, the playbook, and the device's log."""

    def __init__(self, work, afetunectl, log):
        self.work, self.afetunectl, self.log = work, afetunectl, log
        with open(os.path.join(work, "playbook.yml"), "w") as f:
            f.write(PLAYBOOK)
        with open(os.path.join(work, "task.yml"), "w") as f:
            f.write(ANY_TASK)

    def profile(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def writes(self):
        """The vendor writes the device has logged so far: (device, line)."""
        with open(self.log) as f:
            return [(line.split(" dev=")[1].split()[0], line) for line in f
                    if " dir=out bmRequestType=0x40 " in line]

    def play(self, profile, device=None, *flags):
        extra = {"profile": profile, "afetunectl": self.afetunectl}
        if device is not None:
            extra["device"] = device
        return self.run_playbook("playbook.yml", extra, flags)

    def task(self, module, args, *flags):
        """Runs one task of `module` with `args` (and the executable)."""
        args = dict(args, executable=self.afetunectl)
        return self.run_playbook("task.yml", {"task_module": module, "task_args": args}, flags)

    def run_playbook(self, playbook, extra, flags):
        env = dict(os.environ, ANSIBLE_STDOUT_CALLBACK="json", ANSIBLE_LOCALHOST_WARNING="false",
                   ANSIBLE_INVENTORY_UNPARSED_WARNING="false", ANSIBLE_NOCOLOR="1",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.work, "tmp"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.work, "tmp"))
        p = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local",
                            "-e", json.dumps(extra), *flags,
                            os.path.join(self.work, playbook)],
                           env=env, capture_output=True, text=True, check=False)
        try:
            report = json.loads(p.stdout)
        except ValueError:
            raise AssertionError("no JSON from ansible-playbook:\n" + p.stdout + p.stderr)
        return report["plays"][0]["tasks"][0]["hosts"]["localhost"]


# The steps of a scenario share one device, so they run in the order of
# their names.
class TwoDevices(unittest.TestCase):
    def test_2_restores_only_what_differs(self):
        h = HOST
        prof = h.profile("kitchen.prof", "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\n")

        checked = h.play(prof, "all", "--check")
        self.assertTrue(checked["changed"])
        self.assertEqual([d["device"] for d in checked["devices"]], ["001:002", "001:003"])
        self.assertEqual(h.writes(), [], "check mode writes nothing")

        one = h.play(prof, "001:003")
        self.assertTrue(one["changed"], one)
        self.assertEqual(one["written"], {"001:003": ["SPKVOL", "AGCGAIN"]})
        self.assertEqual([d for d, _ in h.writes()], ["001:003", "001:003"])

        # 001:003 already holds the profile: only 001:002 is written.
        both = h.play(prof, "all")
        self.assertTrue(both["changed"])
        self.assertEqual(both["written"], {"001:002": ["SPKVOL", "AGCGAIN"]})
        self.assertEqual(len(h.writes()), 4)

        again = h.play(prof, "all")
        self.assertFalse(again["changed"], again)
        self.assertEqual(again["written"], {})
        self.assertEqual(len(h.writes()), 4, "a second run writes nothing")

    def test_1_diff_mode_shows_before_and_after(self):
        h = HOST
        prof = h.profile("louder.prof", "[smarthome]\nSPKVOL = 12\nAGCGAIN = 500.5\n")
        r = h.play(prof, "001:002", "--check", "--diff")
        self.assertTrue(r["changed"], r)
        self.assertEqual(r["diff"], [{"before_header": "001:002 (device)",
                                      "after_header": "001:002 (profile)",
                                      "before": "SPKVOL = 75\n", "after": "SPKVOL = 12\n"}])
        self.assertEqual(h.writes(), [])

    def test_3_invalid_profile_fails_with_its_message(self):
        h = HOST
        prof = h.profile("bad.prof", "[smarthome]\nBEAMWIDTH = 2\n")
        before = len(h.writes())
        r = h.play(prof, "all")
        self.assertTrue(r.get("failed"), r)
        self.assertIn(prof + ":2: unknown parameter 'BEAMWIDTH' for SmartHome devices", r["msg"])
        self.assertEqual(r["rc"], 2)
        self.assertEqual(len(h.writes()), before)


class FailingWrite(unittest.TestCase):
    def test_1_failed_write_carries_the_lists(self):
        h = HOST
        prof = h.profile("p.prof", "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\nAECNORM = 2\n")
        # Transfers 1-5 identify and compare; 6-7 identify again, 8 writes
        # SPKVOL, 9 AGCGAIN, which times out and so may have reached the device.
        r = h.play(prof)
        self.assertTrue(r.get("failed"), r)
        self.assertEqual(r["rc"], 4)
        self.assertTrue(r["msg"].startswith("001:002: "), r["msg"])
        self.assertIn("; writing AGCGAIN (", r["msg"])
        self.assertEqual(r["written"], {"001:002": ["SPKVOL"]})
        self.assertEqual(r["may_have_been_written"], {"001:002": ["AGCGAIN"]})
        self.assertEqual(r["not_written"], {"001:002": ["AECNORM"]})

    def test_2_no_device_fails(self):
        r = HOST.play(HOST.profile("q.prof", "[smarthome]\nSPKVOL = 1\n"), "009:009")
        self.assertTrue(r.get("failed"), r)
        self.assertEqual(r["rc"], 3)
        self.assertIn("no device matches -s 009:009", r["msg"])


class MixedTypes(unittest.TestCase):
    """A SmartHome, a SmartTV and a SmartHome, and a profile for SmartHome."""

    def test_1_a_device_without_a_section_fails_alone(self):
        h = HOST
        prof = h.profile("home.prof", "[smarthome]\nSPKVOL = 11\n")
        r = h.play(prof, "all")
        self.assertTrue(r.get("failed"), r)
        self.assertEqual([d["device"] for d in r["devices"]], ["001:002", "001:003", "001:004"])
        tv = r["devices"][1]
        self.assertTrue(tv["failed"])
        self.assertIn("has no [smarttv] section for this SmartTV device", tv["msg"])
        self.assertEqual(r["msg"], "001:003: " + tv["msg"])
        self.assertEqual(r["rc"], 2)
        self.assertEqual(r["written"], {"001:002": ["SPKVOL"], "001:004": ["SPKVOL"]})
        for d in (r["devices"][0], r["devices"][2]):
            self.assertFalse(d["failed"], d)
            self.assertTrue(d["changed"], d)
        self.assertEqual(sorted(d for d, _ in h.writes()), ["001:002", "001:004"])

    def test_2_values_and_info_per_device(self):
        h = HOST
        before = len(h.writes())
        # MAX_RT60 is write-only on the SmartTV and unknown on the others.
        r = h.task("afetune.tools.values", {"values": {"SPKVOL": 30, "spkvol_x": 1}, "device": "all"})
        self.assertTrue(r.get("failed"), r)
        self.assertEqual(len(r["devices"]), 3)
        self.assertTrue(all(d["failed"] for d in r["devices"]), r)
        self.assertIn("001:002: get: no parameter 'spkvol_x' on a SmartHome device", r["msg"])
        self.assertEqual(len(h.writes()), before, "nothing written where a name is wrong")

        info = h.task("afetune.tools.info", {"values": True, "facts": True})
        self.assertFalse(info.get("failed"), info)
        self.assertFalse(info["changed"])
        self.assertEqual([d["type"] for d in info["devices"]], ["SmartHome", "SmartTV", "SmartHome"])
        self.assertEqual(info["values"]["001:002"]["SPKVOL"], 11)
        self.assertIn("DOAANGLE", info["values"]["001:003"])
        self.assertNotIn("MAX_RT60", info["values"]["001:003"], "write-only")
        self.assertEqual(info["ansible_facts"]["afetune"]["devices"], info["devices"])
        one = h.task("afetune.tools.info", {"device": "001:003"})
        self.assertEqual([d["device"] for d in one["devices"]], ["001:003"])
        self.assertNotIn("values", one)
        self.assertEqual(len(h.writes()), before)


class Values(unittest.TestCase):
    """Two SmartHome devices and afetune.tools.values."""

    def test_1_check_then_write_only_what_differs_then_nothing(self):
        h = HOST
        wanted = {"SPKVOL": 60, "agcdesiredlevel": 0.3, "AGCONOFF": 0}
        checked = h.task("afetune.tools.values", {"values": wanted, "device": "all"},
                         "--check", "--diff")
        self.assertTrue(checked["changed"], checked)
        self.assertEqual(h.writes(), [], "check mode writes nothing")
        self.assertEqual(checked["diff"][0]["before"], "SPKVOL = 75\nAGCDESIREDLEVEL = 0.4950000047683716\n")
        self.assertEqual(checked["diff"][0]["after"], "SPKVOL = 60\nAGCDESIREDLEVEL = 0.3\n")

        first = h.task("afetune.tools.values", {"values": wanted, "device": "all"})
        self.assertTrue(first["changed"], first)
        self.assertFalse(first.get("failed"), first)
        # AGCONOFF is 0 already: one set of the two others on each device.
        self.assertEqual(first["written"], {"001:002": ["SPKVOL", "AGCDESIREDLEVEL"],
                                            "001:003": ["SPKVOL", "AGCDESIREDLEVEL"]})
        self.assertEqual(len(h.writes()), 4)

        # 0.3 is held as the float nearest to it; that is the same value.
        again = h.task("afetune.tools.values", {"values": wanted, "device": "all"})
        self.assertFalse(again["changed"], again)
        self.assertEqual(len(h.writes()), 4, "a second run writes nothing")

    def test_2_a_refused_value_fails_that_device(self):
        h = HOST
        before = len(h.writes())
        r = h.task("afetune.tools.values", {"values": {"AECNORM": 0.1}, "device": "001:002"})
        self.assertTrue(r.get("failed"), r)
        self.assertEqual(r["rc"], 2)
        self.assertEqual(r["msg"], "001:002: set: argument 1 'AECNORM=0.1': AECNORM: 0.1 is below "
                         "the minimum 0.25; 1 error; nothing was written")
        self.assertEqual(len(h.writes()), before)


class DroppedWrites(unittest.TestCase):
    """A device that acknowledges writes and keeps nothing."""

    def test_1_profile_and_values_say_the_device_did_not_keep_them(self):
        h = HOST
        prof = h.profile("p.prof", "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\n")
        r = h.play(prof)
        self.assertTrue(r.get("failed"), r)
        self.assertEqual(r["msg"], "001:002: device did not keep the values: SPKVOL, AGCGAIN")
        self.assertEqual(r["written"], {"001:002": ["SPKVOL", "AGCGAIN"]})
        v = h.task("afetune.tools.values", {"values": {"SPKVOL": 12}})
        self.assertTrue(v.get("failed"), v)
        self.assertEqual(v["msg"], "001:002: device did not keep the values: SPKVOL")


SCENARIOS = {"TwoDevices": ["--second-device"], "FailingWrite": ["--fail=9:timeout"],
             "MixedTypes": ["--devices=3:smarthome,smarttv,smarthome"],
             "Values": ["--second-device"], "DroppedWrites": ["--writes=ignore"]}
HOST = None


def main():
    if sys.argv[1] == "--inside":
        global HOST
        work, afetunectl, scenario = sys.argv[2:5]
        HOST = Host(work, os.path.abspath(afetunectl), os.environ["AFETUNE_TEST_LOG"])
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[scenario])
        return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1
    vdev, afetunectl, collections = sys.argv[1:4]
    failed = 0
    for scenario, options in SCENARIOS.items():
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "usb.log")
            env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=collections, AFETUNE_TEST_LOG=log)
            rc = subprocess.run([vdev, *options, "--log=" + log, "--", sys.executable,
                                 os.path.abspath(__file__), "--inside", work, afetunectl,
                                 scenario], env=env, check=False).returncode
            failed += rc != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
