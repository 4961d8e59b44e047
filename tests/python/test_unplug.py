"""The device is unplugged under an open handle (SIGUSR1 to the emulator,
this process's parent): every call says so and the handle still closes."""

import os
import signal

import pytest

import afetune


def test_unplugged_under_an_open_handle():
    dev = afetune.open()
    assert dev["SPKVOL"] == 75  # answered: the emulator is serving
    os.kill(os.getppid(), signal.SIGUSR1)
    samples = dev.watch(["DOAANGLE"], 0.0)
    with pytest.raises(afetune.DeviceGone, match="reading DOAANGLE failed"):
        for _ in samples:
            pass
    for call in (lambda: dev["SPKVOL"], lambda: dev.filter(0), dev.store,
                 lambda: dev.set_many({"SPKVOL": 5})):
        with pytest.raises(afetune.DeviceGone):
            call()
    assert afetune.devices() == []
    dev.close()
