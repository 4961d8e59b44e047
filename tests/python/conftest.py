"""The Python module's tests run inside afetune-vdev: CTest starts pytest as
the emulator's command, with the options each file's device needs (see
tests/CMakeLists.txt), and with the module and the library of the build."""

import os

import pytest

import afetune


@pytest.fixture
def dev():
    """The only device, opened for the test and closed after it. The tests
    share the emulator, so each leaves the tuning as it found it."""
    with afetune.open() as d:
        before = d.store()
        yield d
        d.restore(before)


@pytest.fixture
def vdev_log():
    """The emulator's transfer log, when the test's command gave one."""
    path = os.environ.get("AFETUNE_VDEV_LOG")
    if not path:
        pytest.skip("no transfer log")
    return path
