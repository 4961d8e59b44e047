#!/usr/bin/python3
# Keeps the tuning of a voice processor as a profile says, through afetunectl.

from __future__ import annotations

DOCUMENTATION = r"""
---
module: profile
short_description: Keep a voice processor's tuning as a profile says
description:
  - Compares the device with an afetunectl profile (C(afetunectl diff --json))
    and restores the profile (C(afetunectl restore --json)) on each device that
    differs. A device that already holds the profile's values is not written.
  - In check mode only the comparison runs; nothing is written.
  - In diff mode each differing value is shown with the device's value before
    and the profile's after.
options:
  path:
    description: The profile on the managed host.
    type: path
    required: true
  device:
    description:
      - C(BUS:DEV) (as C(afetunectl -s) takes it) for one device, or C(all)
        for every attached device.
      - When left out, exactly one device must be attached.
    type: str
  state:
    description: C(restored) keeps the device's values as the profile says.
    type: str
    choices: [restored]
    default: restored
  executable:
    description: The afetunectl to run, when it is not on the PATH.
    type: path
author:
  - afetune developers
"""

EXAMPLES = r"""
- name: Kitchen units keep their tuning
  afetune.tools.profile:
    path: /etc/afetune/profile
    device: all
"""

RETURN = r"""
devices:
  description: Each device compared, with its differences.
  returned: always
  type: list
  elements: dict
  sample: [{"device": "001:002", "same": false,
            "differences": [{"name": "SPKVOL", "device": 75, "profile": 80}]}]
written:
  description: Per device, the values that were written.
  returned: always
  type: dict
  sample: {"001:002": ["SPKVOL"]}
not_written:
  description: Per device, the values that were not written after a failed write.
  returned: always
  type: dict
may_have_been_written:
  description: Per device, the value whose write failed and may have reached the device.
  returned: always
  type: dict
"""

import json

from ansible.module_utils.basic import AnsibleModule


def selection(device):
    """afetunectl's global options for the device option."""
    if device is None:
        return []
    if device == "all":
        return ["-a"]
    return ["-s", device]


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def value_text(value):
    return "null" if value is None else json.dumps(value)


def diff_of(device):
    before = "".join("%s = %s\n" % (d["name"], value_text(d["device"])) for d in device["differences"])
    after = "".join("%s = %s\n" % (d["name"], value_text(d["profile"])) for d in device["differences"])
    return {
        "before_header": "%s (device)" % device["device"],
        "after_header": "%s (profile)" % device["device"],
        "before": before,
        "after": after,
    }


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            device=dict(type="str"),
            state=dict(type="str", choices=["restored"], default="restored"),
            executable=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    ctl = module.params["executable"] or module.get_bin_path("afetunectl", required=True)
    path = module.params["path"]
    chosen = selection(module.params["device"])
    result = dict(changed=False, devices=[], written={}, not_written={}, may_have_been_written={})

    # Arguments go to afetunectl as a list, never through a shell.
    rc, out, err = module.run_command([ctl] + chosen + ["diff", "--json", "--", path])
    if rc not in (0, 1):
        module.fail_json(msg=err.strip() or "afetunectl diff failed", rc=rc, **result)
    try:
        result["devices"] = json_lines(out)
    except ValueError as e:
        module.fail_json(msg="afetunectl diff printed no JSON: %s" % e, rc=rc, **result)
    differing = [d for d in result["devices"] if not d["same"]]
    result["changed"] = bool(differing)
    if module._diff:
        result["diff"] = [diff_of(d) for d in differing]
    if module.check_mode or not differing:
        module.exit_json(**result)

    failures = []
    for device in differing:
        rc, out, err = module.run_command(
            [ctl, "-s", device["device"], "restore", "--json", "--", path])
        for report in json_lines(out):
            name = report["device"]
            for key in ("written", "not_written", "may_have_been_written"):
                result[key][name] = report[key]
        if rc != 0:
            failures.append((rc, err.strip() or "afetunectl restore failed"))
    if failures:
        module.fail_json(msg="; ".join(m for _, m in failures), rc=max(r for r, _ in failures),
                         **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
