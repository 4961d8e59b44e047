# -*- coding: utf-8 -*-
# Copyright: afetune developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
"""The documentation every module of afetune.tools shares."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # What every module takes and needs: the afetunectl it runs, on the
    # managed host.
    DOCUMENTATION = r"""
options:
  executable:
    description: The afetunectl to run, when it is not on the PATH.
    type: path
attributes:
  platform:
    support: full
    platforms: posix
    description: Runs on the managed host, where the devices are attached.
requirements:
  - afetunectl (the afetune package) on the managed host
"""

    # The device option of the modules that write (profile, values); info
    # documents its own, since left out it lists every device.
    DEVICE = r"""
options:
  device:
    description:
      - C(BUS:DEV) (as C(afetunectl -s) takes it) for one device, or C(all)
        for every attached device.
      - When left out, exactly one device must be attached.
    type: str
"""
