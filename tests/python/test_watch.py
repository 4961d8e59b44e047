"""watch on the talker scene (seed 5): the direction follows the talker
while they speak and holds in the pauses, and every value is what the
device answered, in order."""

import re
import struct

import afetune

READ = re.compile(r" n=(\d+) dir=in bmRequestType=0xc0 .* wLength=8 .* result=8 "
                  r"data=([0-9a-f]{16})")


def test_watch_follows_the_talker(dev, vdev_log):
    names = ["DOAANGLE", "VOICEACTIVITY", "AGCGAIN"]
    samples = list(dev.watch(names, 0.1, count=50))
    assert len(samples) == 50
    assert samples[0].time == 0.0
    assert all(b.time > a.time for a, b in zip(samples, samples[1:]))
    # A steady pace: sample k is due k intervals after the first.
    assert all(s.time >= k * 0.1 - 1e-3 for k, s in enumerate(samples))

    moves_while_speaking = 0
    for p, s in zip(samples, samples[1:]):
        doa, vad = s.values["DOAANGLE"], s.values["VOICEACTIVITY"]
        assert 0 <= doa <= 359
        if p.values["VOICEACTIVITY"] == 0 and vad == 0:
            assert doa == p.values["DOAANGLE"], s
        if p.values["VOICEACTIVITY"] == 1 and vad == 1:
            moves_while_speaking += doa != p.values["DOAANGLE"]
    assert {s.values["VOICEACTIVITY"] for s in samples} == {0, 1}
    assert moves_while_speaking >= 5

    # The reads of the samples, after the check of the names, are the last
    # 150 eight-byte reads of the log.
    with open(vdev_log, encoding="utf-8") as f:
        replies = [bytes.fromhex(m.group(2)) for m in map(READ.search, f) if m]
    replies = replies[-150:]
    for k, s in enumerate(samples):
        doa, vad, gain = (replies[3 * k + i] for i in range(3))
        assert struct.unpack("<i", doa[:4])[0] == s.values["DOAANGLE"]
        assert struct.unpack("<i", vad[:4])[0] == s.values["VOICEACTIVITY"]
        assert isinstance(s.values["AGCGAIN"], float) and s.values["AGCGAIN"] >= 4.0
