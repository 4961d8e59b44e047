"""The fourth vendor transfer times out: the second write of a set_many of
three, after the open's two transfers and the first write."""

import pytest

import afetune


def test_a_write_that_broke_off_may_have_been_written():
    dev = afetune.open()
    with pytest.raises(afetune.WriteError) as caught:
        dev.set_many({"SPKVOL": 21, "AGCGAIN": 3.5, "AGCONOFF": 0})
    e = caught.value
    assert str(e) == "writing AGCGAIN failed; 1 of 3 values were written"
    assert (e.written, e.maybe_written, e.not_written) == (["SPKVOL"], ["AGCGAIN"], ["AGCONOFF"])
    assert isinstance(e, afetune.TransferError) and not isinstance(e, afetune.DeviceGone)
    assert dev["SPKVOL"] == 21
    dev.close()
