"""The device node refuses this process (no udev rule, not root): opening
says so, as afetunectl does. The emulator lets the first scan of the bus
read the node and refuses every open after, so this is the process's one
open."""

import pytest

import afetune


def test_open_without_permission():
    with pytest.raises(afetune.NoDevice) as caught:
        afetune.open("001:002")
    assert str(caught.value) == ("001:002: permission denied (install the package's udev rule, "
                                 "or run as root)")
    assert caught.value.code == -5
