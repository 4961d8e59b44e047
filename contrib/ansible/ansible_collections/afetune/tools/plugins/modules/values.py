#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: afetune developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Keeps some values of a voice processor as the task says, through afetunectl."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: values
short_description: Keep some of a voice processor's values
version_added: "1.1.0"
description:
  - Reads the named values of each device (C(afetunectl get --json)), writes
    only those that differ with one C(afetunectl set --json), and then reads
    them again; a device that does not hold the values then fails with
    C(device did not keep the values) and their names.
  - Integers are compared as integers, floats as the device holds them (the
    same 32 bits), so that a second run writes nothing.
  - Each device's result stands on its own. A device that does not have a
    value, or that cannot be reached, fails with its reason while the others
    are read and written; the task fails afterwards, naming each failed
    device.
options:
  values:
    description:
      - "The values to keep, as C(NAME: VALUE), for example C({SPKVOL: 60,
        AGCONOFF: 1}). Names are the device's parameter names in any letter
        case."
      - Each value is checked by afetunectl as a profile's line is (a number
        of the parameter's type, within its range, writable); a wrong one
        fails the device without any write.
    type: dict
    required: true
attributes:
  check_mode:
    support: full
    description: Only the reading runs; nothing is written.
  diff_mode:
    support: full
    description: Each differing value is shown with the device's value before
      and the wanted one after.
notes:
  - Write-only parameters cannot be read, so they cannot be kept with this
    module; put them in a profile (M(afetune.tools.profile)).
seealso:
  - module: afetune.tools.profile
  - module: afetune.tools.info
extends_documentation_fragment:
  - afetune.tools.afetunectl
  - afetune.tools.afetunectl.device
author:
  - afetune developers (@afetune)
"""

EXAMPLES = r"""
- name: Louder, with gain control, in every room
  afetune.tools.values:
    values:
      SPKVOL: 60
      AGCONOFF: 1
    device: all
"""

RETURN = r"""
devices:
  description:
    - Each device, in bus order, with the values it held before
      (C(values)), those that differed (C(differences)) and its own outcome.
    - C(failed) and C(msg) tell why a device failed; C(written),
      C(not_written) and C(may_have_been_written) are there for a device
      that was written.
  returned: always
  type: list
  elements: dict
  sample: [{"device": "001:002", "changed": true, "failed": false,
            "values": {"SPKVOL": 75, "AGCONOFF": 1},
            "differences": [{"name": "SPKVOL", "device": 75, "wanted": 60}],
            "written": ["SPKVOL"], "not_written": [], "may_have_been_written": []}]
written:
  description: Per device, the values that were written.
  returned: always
  type: dict
  sample: {"001:002": ["SPKVOL"]}
not_written:
  description: Per device, the values that were not written after a failed write.
  returned: always
  type: dict
  sample: {"001:002": []}
may_have_been_written:
  description: Per device, the value whose write failed and may have reached the device.
  returned: always
  type: dict
  sample: {"001:002": []}
rc:
  description: The highest exit status of afetunectl over the failed devices; 0 when none failed.
  returned: always
  type: int
  sample: 0
msg:
  description: Each failed device with its reason.
  returned: failure
  type: str
  sample: "001:003: get: no parameter 'SPKVOL' on a SmartTV device"
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.afetune.tools.plugins.module_utils.afetunectl import (
    COMMON_OPTIONS, Afetunectl, DeviceResults, diff_of, messages, same_value, value_text)


def differences_of(held, wanted):
    """The wanted values the device does not hold, by the device's names."""
    by_upper = dict((name.upper(), name) for name in held)
    out = []
    for name, value in wanted.items():
        device_name = by_upper.get(name.upper(), name)
        if not same_value(held.get(device_name), value):
            out.append({"name": device_name, "device": held.get(device_name), "wanted": value})
    return out


def main():
    module = AnsibleModule(
        argument_spec=dict(values=dict(type="dict", required=True), **COMMON_OPTIONS),
        supports_check_mode=True,
    )
    wanted = module.params["values"]
    if not wanted:
        module.fail_json(msg="values names no value")
    ctl = Afetunectl(module)
    names = list(wanted)
    results = DeviceResults()
    for obj in ctl.each(["get", "--json", "--"] + names):
        entry = results.add({"device": obj["device"]})
        if results.failed_by(entry, obj):
            continue
        entry["values"] = obj["values"]
        entry["differences"] = differences_of(obj["values"], wanted)
        entry["changed"] = bool(entry["differences"])

    differing = [e for e in results.devices if not e["failed"] and e["differences"]]
    diffs = [diff_of(e, "wanted") for e in differing]
    if not module.check_mode:
        for entry in differing:
            write(ctl, names, wanted, entry, results)
    results.finish(module, diffs)


def write(ctl, names, wanted, entry, results):
    """One set of the differing values on one device, then a second read."""
    assignments = ["%s=%s" % (d["name"], value_text(d["wanted"])) for d in entry["differences"]]
    if not results.write(ctl, ["set", "--json", "--"] + assignments, entry):
        return
    name = entry["device"]
    rc, after, err = ctl.run(["get", "--json", "--"] + names, name)
    if rc != 0 or not after or "values" not in after[0]:
        results.fail(entry, messages(err, "afetunectl get failed", name), rc)
        return
    kept_not = differences_of(after[0]["values"], wanted)
    if kept_not:
        results.not_kept(entry, [d["name"] for d in kept_not], 1)


if __name__ == "__main__":
    main()
