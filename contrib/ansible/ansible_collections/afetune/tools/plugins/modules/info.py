#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: afetune developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Gathers the voice processors of a host and their values, through afetunectl."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: info
short_description: Gather a host's voice processors and their values
version_added: "1.1.0"
description:
  - Lists the attached devices (C(afetunectl list --json)) with their type
    and firmware and, with O(values), every readable value of each
    (C(afetunectl get --json --all)).
  - The result is data for C(register); with O(facts) it is also set as the
    host's fact C(afetune).
  - A device whose values cannot be read is reported with its reason; the
    task fails afterwards, naming it.
options:
  device:
    description:
      - C(BUS:DEV) (as C(afetunectl -s) takes it) for one device, or C(all)
        for every attached device.
      - When left out, every attached device is listed, as C(all) does.
    type: str
  values:
    description: Also read every readable value of each device.
    type: bool
    default: false
  facts:
    description: Also return the result as the fact C(afetune).
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: The module only reads; it runs the same in check mode.
  diff_mode:
    support: none
    description: Nothing is changed, so there is nothing to show.
  facts:
    support: full
    description: With O(facts) the result is also the fact C(afetune).
notes:
  - A host without any attached device gives an empty list, not a failure.
seealso:
  - module: afetune.tools.profile
  - module: afetune.tools.values
extends_documentation_fragment:
  - afetune.tools.afetunectl
author:
  - afetune developers (@afetune)
"""

EXAMPLES = r"""
- name: What each room has
  afetune.tools.info:
    values: true
  register: rooms

- name: Firmware of every device
  ansible.builtin.debug:
    msg: "{{ rooms.devices | map(attribute='firmware') | list }}"
"""

RETURN = r"""
devices:
  description: The attached devices, in bus order, as C(afetunectl list --json) lists them.
  returned: always
  type: list
  elements: dict
  sample: [{"device": "001:002", "bus": 1, "address": 2, "type": "SmartHome",
            "section": "smarthome", "firmware": "1.2.3"}]
values:
  description: Per device, every readable value by name.
  returned: when O(values) is true
  type: dict
  sample: {"001:002": {"SPKVOL": 75, "AGCGAIN": 500.5}}
ansible_facts:
  description: With O(facts), C(afetune) holding C(devices) and, with O(values), C(values).
  returned: when O(facts) is true
  type: dict
  sample: {"afetune": {"devices": [{"device": "001:002", "type": "SmartHome"}]}}
rc:
  description: The highest exit status of afetunectl over the failed devices; 0 when none failed.
  returned: always
  type: int
  sample: 0
msg:
  description: Each failed device with its reason.
  returned: failure
  type: str
  sample: "001:003: reading SPKVOL failed; nothing was printed"
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.afetune.tools.plugins.module_utils.afetunectl import (
    COMMON_OPTIONS, Afetunectl, messages)

# list --json: nothing attached, or nothing -s leaves.
EXIT_NO_DEVICE = 3


def main():
    module = AnsibleModule(
        argument_spec=dict(
            values=dict(type="bool", default=False),
            facts=dict(type="bool", default=False),
            **COMMON_OPTIONS
        ),
        supports_check_mode=True,
    )
    ctl = Afetunectl(module)
    one = module.params["device"] if module.params["device"] != "all" else None
    # list narrows with -s and takes no -a; get takes -a for every device.
    ctl.chosen = ["-s", one] if one else []
    list_rc, listed, err = ctl.run(["list", "--json"])
    devices = listed[0] if listed else []
    # A device that is attached but cannot be identified is listed with
    # nulls; that is data, not a failure of the task.
    if list_rc not in (0, EXIT_NO_DEVICE) and not listed:
        module.fail_json(msg=messages(err, "afetunectl list failed"), rc=list_rc)
    result = dict(changed=False, devices=devices, rc=0)
    failed = []
    if module.params["values"]:
        result["values"] = {}
        if devices:
            ctl.chosen = ["-s", one] if one else ["-a"]
            rc, objects, err = ctl.run(["get", "--json", "--all"])
            for obj in objects:
                if "values" in obj:
                    result["values"][obj["device"]] = obj["values"]
                else:
                    failed.append("%s: %s" % (obj["device"], obj["error"]["message"]))
                    result["rc"] = max(result["rc"], obj["error"]["exit"])
            if not objects:
                failed.append(messages(err, "afetunectl get failed"))
                result["rc"] = rc
    if module.params["facts"]:
        facts = dict(devices=devices)
        if "values" in result:
            facts["values"] = result["values"]
        result["ansible_facts"] = dict(afetune=facts)
    if failed:
        module.fail_json(msg="; ".join(failed), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
