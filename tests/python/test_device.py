"""One SmartHome device, firmware 1.2.3, echo-shaped filters: every call of
the module and the errors each can raise, with afetunectl's words."""

import builtins
import math
import os
import pydoc
import subprocess

import pytest

import afetune

AFETUNE = os.environ.get("AFETUNE_BIN", "afetune")


def test_devices_and_open():
    assert afetune.devices() == ["001:002"]
    for selector in (None, "", "001:002", "2", "1:"):
        with afetune.open(selector) as d:
            assert d.location == "001:002"
            assert d.type == "SmartHome"
            assert d.firmware == (1, 2, 3)
    # Closed by the with block: further use is an error, not a crash.
    with pytest.raises(afetune.Error, match="the device is closed"):
        d["SPKVOL"]


@pytest.mark.parametrize("selector, message", [
    ("001:009", "no device matches 001:009"),
    ("x", "'x' is not a device selector"),
    ("1:2:3", "'1:2:3' is not a device selector"),
])
def test_open_refused(selector, message):
    with pytest.raises(afetune.NoDevice, match=message):
        afetune.open(selector)


def test_catalogue(dev):
    params = dev.params
    assert len(params) == 51
    by_name = {p.name: p for p in params}
    spk = by_name["SPKVOL"]
    assert (spk.type, spk.access, spk.min, spk.max) == (int, "read-write", 0, 150)
    assert spk.writable and spk.readable
    gain = by_name["AGCGAIN"]
    assert (gain.type, gain.min, gain.max) == (float, 1.0, 1000.0)
    assert by_name["DOAANGLE"].access == "read-only"
    assert all(p.help for p in params)


def test_get_and_set(dev):
    assert dev["SPKVOL"] == 75
    dev["SPKVOL"] = 60
    assert dev["spkvol"] == 60
    dev["AGCGAIN"] = 12.5
    assert dev["AGCGAIN"] == 12.5
    assert isinstance(dev["AGCGAIN"], float)
    dev["AGCGAIN"] = 30          # an int for a float parameter
    assert dev["AGCGAIN"] == 30.0
    dev["SPKVOL"] = 70.0         # a whole float for an int parameter
    assert dev["SPKVOL"] == 70
    dev.set_many({"SPKVOL": 20, "AGCGAIN": 2.5, "AGCONOFF": 0})
    assert dev.get_many(["AGCONOFF", "SPKVOL", "AGCGAIN"]) == {
        "AGCONOFF": 0, "SPKVOL": 20, "AGCGAIN": 2.5}


@pytest.mark.parametrize("values, error, message", [
    ({"NOSUCH": 1}, afetune.ParameterError, "unknown parameter 'NOSUCH' for SmartHome devices"),
    ({"DOAANGLE": 1}, afetune.ParameterError, "DOAANGLE is read-only and cannot be set"),
    ({"SPKVOL": 151}, afetune.ValueRefused, "SPKVOL: 151 is above the maximum 150"),
    ({"SPKVOL": -1}, afetune.ValueRefused, "SPKVOL: -1 is below the minimum 0"),
    ({"SPKVOL": 60.5}, afetune.ValueRefused, "SPKVOL: '60.5' has characters after the number"),
    ({"AGCGAIN": math.nan}, afetune.ValueRefused, "AGCGAIN: 'nan' is not a number"),
    ({"SPKVOL": 2**40}, afetune.ValueRefused, "SPKVOL: '1.09951163e\\+12' has characters"),
    ({"SPKVOL": 10, "AGCGAIN": 5000}, afetune.ValueRefused, "AGCGAIN: 5000 is above"),
])
def test_set_refused_writes_nothing(dev, values, error, message):
    with pytest.raises(error, match=message) as caught:
        dev.set_many(values)
    assert caught.value.code < 0
    assert dev["SPKVOL"] == 75


def test_set_refuses_other_types(dev):
    with pytest.raises(TypeError):
        dev["SPKVOL"] = "60"
    with pytest.raises(TypeError):
        dev["AGCONOFF"] = True


@pytest.mark.parametrize("names, message", [
    (["NOSUCH"], "no parameter 'NOSUCH' on a SmartHome device"),
    (["SPKVOL", "spkvol"], "SPKVOL is named twice"),
])
def test_get_refused(dev, names, message):
    with pytest.raises(afetune.ParameterError, match=message):
        dev.get_many(names)
    with pytest.raises(KeyError):
        dev[names[0]] if len(names) == 1 else dev.get_many(names)


def test_filter_and_model_are_what_afetune_prints(dev, monkeypatch):
    import numpy
    for mic in range(4):
        got = dev.filter(mic)
        assert isinstance(got, numpy.ndarray) and got.dtype == numpy.int32
        want = subprocess.run([AFETUNE, "AECFILTER", str(mic)], capture_output=True, text=True,
                              check=True).stdout.split()
        assert got.tolist() == [int(w) for w in want]
    want = subprocess.run([AFETUNE, "NLMODEL"], capture_output=True, text=True,
                          check=True).stdout.split()
    assert dev.nlmodel().tolist() == [int(w) for w in want]
    with pytest.raises(afetune.Error, match="microphone 4 is not one of 0 to 3"):
        dev.filter(4)

    # Without numpy, a list of ints.
    real_import = builtins.__import__

    def no_numpy(name, *args, **kwargs):
        if name == "numpy":
            raise ImportError(name)
        return real_import(name, *args, **kwargs)
    monkeypatch.setattr(builtins, "__import__", no_numpy)
    plain = dev.filter(1)
    assert isinstance(plain, list) and len(plain) == 2049 and all(isinstance(c, int) for c in plain)


def test_profiles(dev, tmp_path):
    stored = dev.store()
    assert "[smarthome]\n" in stored.text and "\nSPKVOL = 75\n" in stored.text
    assert dev.diff(stored) == []
    dev["SPKVOL"] = 10
    (d,) = dev.diff(stored)
    assert (d.name, d.profile, d.device) == ("SPKVOL", 75, 10)
    assert stored.text.splitlines()[d.line - 1] == "SPKVOL = 75"
    written = dev.restore(stored)
    assert len(written) == 42 and "SPKVOL" in written
    assert dev["SPKVOL"] == 75

    path = tmp_path / "kitchen.prof"
    path.write_text("[smarthome]\nSPKVOL = 33\n")
    dev.restore(afetune.load_profile(path))
    assert dev["SPKVOL"] == 33
    path.write_text("[smarthome]\nSPKVOL = 500\nNOSUCH = 1\n")
    with pytest.raises(afetune.ProfileError) as caught:
        afetune.load_profile(path)
    assert str(caught.value) == (f"{path}:2: SPKVOL: 500 is above the maximum 150\n"
                                 f"{path}:3: unknown parameter 'NOSUCH' for SmartHome devices")
    tv = afetune.parse_profile("[smarttv]\nSPKVOL = 10\n")
    with pytest.raises(afetune.ProfileError,
                       match=r"the profile has no \[smarthome\] section for this SmartHome device"):
        dev.restore(tv)
    assert dev["SPKVOL"] == 33


def test_help_reads_well():
    text = pydoc.render_doc(afetune, renderer=pydoc.plaintext)
    for word in ("devices(", "open(", "class Device", "get_many(", "set_many(", "filter(",
                 "watch(", "diff(", "restore(", "class WriteError", "parse_profile("):
        assert word in text, word
    # Every public name has a docstring.
    for name in afetune.__all__:
        assert getattr(afetune, name).__doc__, name
