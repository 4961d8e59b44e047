#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: afetune developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Keeps the tuning of a voice processor as a profile says, through afetunectl."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: profile
short_description: Keep a voice processor's tuning as a profile says
version_added: "1.0.0"
description:
  - Compares each device with an afetunectl profile (C(afetunectl diff --json))
    and restores the profile (C(afetunectl restore --json)) on each device that
    differs. A device that already holds the profile's values is not written.
  - After a restore the device is compared again; a device that does not hold
    the profile's values then fails with C(device did not keep the values) and
    their names.
  - Each device's result stands on its own. A device whose type has no section
    in the profile, or that cannot be reached, fails with its reason while the
    others are compared and restored; the task fails afterwards, naming each
    failed device.
options:
  path:
    description: The profile on the managed host.
    type: path
    required: true
  state:
    description: C(restored) keeps the device's values as the profile says.
    type: str
    choices: [restored]
    default: restored
attributes:
  check_mode:
    support: full
    description: Only the comparison runs; nothing is written.
  diff_mode:
    support: full
    description: Each differing value is shown with the device's value before
      and the profile's after.
notes:
  - The profile is read and checked by afetunectl on the managed host; an
    invalid profile fails the task before any device is written.
  - Write-only parameters cannot be read back; they are written but not
    compared.
seealso:
  - module: afetune.tools.values
  - module: afetune.tools.info
extends_documentation_fragment:
  - afetune.tools.afetunectl
  - afetune.tools.afetunectl.device
author:
  - afetune developers (@afetune)
"""

EXAMPLES = r"""
- name: Kitchen units keep their tuning
  afetune.tools.profile:
    path: /etc/afetune/profile
    device: all

- name: See what a run would change, value by value
  afetune.tools.profile:
    path: /etc/afetune/profile
    device: "001:002"
  check_mode: true
  diff: true
"""

RETURN = r"""
devices:
  description:
    - Each device compared, in bus order, with its differences before the
      restore and its own outcome.
    - C(failed) and C(msg) tell why a device failed; C(written),
      C(not_written) and C(may_have_been_written) are there for a device
      that was restored.
  returned: always
  type: list
  elements: dict
  sample: [{"device": "001:002", "same": false, "changed": true, "failed": false,
            "differences": [{"name": "SPKVOL", "device": 75, "profile": 80}],
            "written": ["SPKVOL"], "not_written": [], "may_have_been_written": []},
           {"device": "001:003", "changed": false, "failed": true,
            "msg": "/etc/afetune/profile has no [smarttv] section for this SmartTV device;
                    nothing was compared"}]
written:
  description: Per device, the values that were written.
  returned: always
  type: dict
  sample: {"001:002": ["SPKVOL"]}
not_written:
  description: Per device, the values that were not written after a failed write.
  returned: always
  type: dict
  sample: {"001:002": ["AECNORM"]}
may_have_been_written:
  description: Per device, the value whose write failed and may have reached the device.
  returned: always
  type: dict
  sample: {"001:002": ["AGCGAIN"]}
rc:
  description: The highest exit status of afetunectl over the failed devices; 0 when none failed.
  returned: always
  type: int
  sample: 0
msg:
  description: Each failed device with its reason.
  returned: failure
  type: str
  sample: "001:003: device did not keep the values: SPKVOL, AGCGAIN"
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.afetune.tools.plugins.module_utils.afetunectl import (
    COMMON_OPTIONS, Afetunectl, DeviceResults, diff_of, messages)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            state=dict(type="str", choices=["restored"], default="restored"),
            **COMMON_OPTIONS
        ),
        supports_check_mode=True,
    )
    ctl = Afetunectl(module)
    path = module.params["path"]
    results = DeviceResults()

    for obj in ctl.each(["diff", "--json", "--", path]):
        entry = results.add(dict(obj))
        entry.pop("error", None)
        results.failed_by(entry, obj)

    differing = [e for e in results.devices if not e["failed"] and not e["same"]]
    diffs = [diff_of(e, "profile") for e in differing]
    for entry in differing:
        entry["changed"] = True
    if not module.check_mode:
        for entry in differing:
            restore(ctl, path, entry, results)
    results.finish(module, diffs)


def restore(ctl, path, entry, results):
    """Restores one device and compares it again."""
    if not results.write(ctl, ["restore", "--json", "--", path], entry):
        return
    name = entry["device"]
    rc, after, err = ctl.run(["diff", "--json", "--", path], name)
    if rc not in (0, 1) or not after:
        results.fail(entry, messages(err, "afetunectl diff failed", name), rc)
    elif not after[0]["same"]:
        results.not_kept(entry, [d["name"] for d in after[0]["differences"]], rc)


if __name__ == "__main__":
    main()
