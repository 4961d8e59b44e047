# -*- coding: utf-8 -*-
# Copyright: afetune developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Running afetunectl for the modules of afetune.tools: choosing devices,
reading its JSON Lines, and keeping each device's result apart."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import struct

COMMON_OPTIONS = dict(
    device=dict(type="str"),
    executable=dict(type="path"),
)


def selection(device):
    """afetunectl's global options for the device option."""
    if device is None:
        return []
    if device == "all":
        return ["-a"]
    return ["-s", device]


def json_lines(text):
    """Each non-empty line of text parsed as JSON."""
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def messages(err, fallback, device=None):
    """afetunectl's messages on stderr, joined by "; ", without its prefix
    (nor the device's BUS:DEV when one is given); `fallback` when there are
    none."""
    lines = []
    for line in err.splitlines():
        line = line.strip()
        if line.startswith("afetunectl: "):
            line = line[len("afetunectl: "):]
        if device is not None and line.startswith(device + ": "):
            line = line[len(device) + 2:]
        if line:
            lines.append(line)
    return "; ".join(lines) or fallback


def same_value(device_value, wanted):
    """Whether the device's value (as get --json gives it) is the wanted one
    as the device would hold it: integers equal, floats of equal 32 bits."""
    if device_value is None:
        return False
    try:
        number = float(wanted)
    except (TypeError, ValueError):
        return False
    if isinstance(device_value, bool):
        return False
    if isinstance(device_value, int):
        return number.is_integer() and int(number) == device_value
    try:
        return struct.pack("<f", float(device_value)) == struct.pack("<f", number)
    except (OverflowError, struct.error):
        return False


def value_text(value):
    """A value as afetunectl's NAME=VALUE takes it."""
    if isinstance(value, float):
        return repr(value)
    return str(value)


def shown(value):
    """A value as a diff shows it; null for one the device did not give."""
    return "null" if value is None else str(value)


def diff_of(entry, source):
    """Diff mode's view of a device's differences: the device's values
    before, the values to keep after. `source` ("profile", "wanted") names
    the latter and is the key that holds them in each difference."""
    differences = entry["differences"]
    return {
        "before_header": "%s (device)" % entry["device"],
        "after_header": "%s (%s)" % (entry["device"], source),
        "before": "".join("%s = %s\n" % (d["name"], shown(d["device"])) for d in differences),
        "after": "".join("%s = %s\n" % (d["name"], shown(d[source])) for d in differences),
    }


class Afetunectl:
    """One module's afetunectl: its path and the chosen devices."""

    def __init__(self, module):
        self.module = module
        self.path = module.params["executable"] or module.get_bin_path("afetunectl", required=True)
        self.chosen = selection(module.params["device"])

    def run(self, args, device=None):
        """Runs afetunectl with args on the chosen devices (or on one by
        BUS:DEV); returns rc, the JSON objects on stdout, and stderr.
        Arguments go to afetunectl as a list, never through a shell."""
        chosen = ["-s", device] if device is not None else self.chosen
        rc, out, err = self.module.run_command([self.path] + chosen + args)
        try:
            objects = json_lines(out)
        except ValueError as e:
            self.module.fail_json(msg="afetunectl printed no JSON: %s" % e, rc=rc)
        return rc, objects, err

    def each(self, args):
        """Runs afetunectl with args on the chosen devices; returns its
        object for each device. The task fails when there is none:
        afetunectl stopped before any device (a bad profile, no device)."""
        rc, objects, err = self.run(args)
        if not objects:
            self.module.fail_json(msg=messages(err, "afetunectl %s failed" % args[0]), rc=rc)
        return objects


class DeviceResults:
    """Each device's result on its own: what it held, what was written, and
    why it failed. The task fails at the end, naming every failed device."""

    def __init__(self):
        self.devices = []
        self.written = {}
        self.not_written = {}
        self.may_have_been_written = {}
        self.rc = 0

    def add(self, entry):
        entry.setdefault("changed", False)
        entry.setdefault("failed", False)
        self.devices.append(entry)
        return entry

    def fail(self, entry, msg, rc):
        entry["failed"] = True
        entry["msg"] = msg
        self.rc = max(self.rc, rc)

    def failed_by(self, entry, obj):
        """Fails entry with the error afetunectl gave in obj for its
        device, if any; whether there was one."""
        if "error" not in obj:
            return False
        self.fail(entry, obj["error"]["message"], obj["error"]["exit"])
        return True

    def not_kept(self, entry, names, rc):
        """Fails entry's device for not holding, when read again, the
        named values it was given."""
        self.fail(entry, "device did not keep the values: " + ", ".join(names), rc)

    def write(self, ctl, args, entry):
        """Runs afetunectl's restore or set (args) on entry's device and
        takes in its report; whether it succeeded, the device failing with
        afetunectl's messages when it did not."""
        name = entry["device"]
        rc, reports, err = ctl.run(args, name)
        for report in reports:
            self.took(entry, report)
        if rc != 0:
            self.fail(entry, messages(err, "afetunectl %s failed" % args[0], name), rc)
            return False
        return True

    def took(self, entry, report):
        """Takes in a restore's or set's report of entry's device."""
        name = entry["device"]
        for key in ("written", "not_written", "may_have_been_written"):
            entry[key] = report.get(key, [])
            getattr(self, key)[name] = entry[key]
        if entry["written"] or entry["may_have_been_written"]:
            entry["changed"] = True

    def finish(self, module, diffs):
        """Ends the task: its result, with diffs in diff mode; failed,
        naming each failed device, when any failed."""
        result = dict(
            changed=any(d["changed"] for d in self.devices),
            devices=self.devices,
            written=self.written,
            not_written=self.not_written,
            may_have_been_written=self.may_have_been_written,
            rc=self.rc,
        )
        if module._diff:
            result["diff"] = diffs
        failed = [d for d in self.devices if d["failed"]]
        if failed:
            result["msg"] = "; ".join("%s: %s" % (d["device"], d["msg"]) for d in failed)
            module.fail_json(**result)
        module.exit_json(**result)
