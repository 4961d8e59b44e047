"""A SmartTV at 001:002 and a SmartHome at 001:003: choosing one, and both
used at once from two threads."""

import threading

import pytest

import afetune


def test_several_need_a_selector():
    assert afetune.devices() == ["001:002", "001:003"]
    with pytest.raises(afetune.NoDevice, match="2 devices are attached; choose one with "
                                               "BUS:DEVNUM: 001:002, 001:003"):
        afetune.open()
    with afetune.open("001:002") as tv, afetune.open("3") as home:
        assert (tv.type, home.type) == ("SmartTV", "SmartHome")
        assert (len(tv.params), len(home.params)) == (57, 51)


def test_two_threads():
    failures = []

    def work(selector, base):
        with afetune.open(selector) as d:
            for i in range(100):
                d["SPKVOL"] = base + i % 50
                if d["SPKVOL"] != base + i % 50:
                    failures.append((selector, i))

    threads = [threading.Thread(target=work, args=a) for a in (("001:002", 0), ("001:003", 100))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    with afetune.open("001:002") as tv, afetune.open("001:003") as home:
        assert (tv["SPKVOL"], home["SPKVOL"]) == (49, 149)
