"""Waveform packets stored inside the file: the record the points' packets
point into travels with them through read -> write."""

import struct
import subprocess

import numpy as np
import pytest

import trevalon
from samples import StoredPoints, program, shared_dir

EVLR_HEADER = 60


def waveform_start(path):
    return struct.unpack_from("<Q", path.read_bytes(), 227)[0]


def stored_record(path):
    """(user id, record id, data) of the record the header's waveform start
    points at."""
    data = path.read_bytes()
    start = waveform_start(path)
    assert 0 < start <= len(data) - EVLR_HEADER
    user_id = data[start + 2:start + 18].rstrip(b"\0")
    record_id, length = struct.unpack_from("<HQ", data, start + 18)
    return user_id, record_id, data[start + EVLR_HEADER:start + EVLR_HEADER + length]


@pytest.fixture
def wave13():
    """A LAS 1.3 file whose points' packets lie in a record after them."""
    path = shared_dir("las") / "simple1_3.las"
    points, header = trevalon.read(path)
    assert header["global_encoding"] & 2 and points["wavepacket_index"].any()
    return path, points, header


def test_las_1_3_packets_come_back_bit_for_bit(wave13, tmp_path):
    path, points, header = wave13
    record = header["waveform_record"]
    # (The sample's user id is not the standard's.)
    stored = (record["user_id"].encode(), record["record_id"], record["data"])
    assert stored == stored_record(path) and record["record_id"] == 65535
    out = tmp_path / "out.las"
    trevalon.write(out, points, header)
    # The same file from the waveform start on, and from the points to the
    # end. (Bounds come from the points, and the bytes after the text ends in
    # the sample's record headers are not kept.)
    data, expected = out.read_bytes(), path.read_bytes()
    start = StoredPoints(path).offset
    assert StoredPoints(out).offset == start
    assert data[227:235] == expected[227:235] and data[start:] == expected[start:]
    # Compressed, and a subset of the points: the packets they point into
    # are still there, and offsets count from the record's start.
    packed = tmp_path / "out.vzk"
    trevalon.write(packed, points[::3], header)
    again, again_header = trevalon.read(packed)
    np.testing.assert_array_equal(again, points[::3])
    assert again_header["waveform_record"] == record
    assert stored_record(packed) == stored


def test_las_1_4_keeps_the_packets_as_the_evlr_its_header_points_at(wave13, tmp_path):
    path, points, header = wave13
    data = header["waveform_record"]["data"]
    # As the EVLR of LAS 1.4, under the standard's user id.
    first = tmp_path / "first.las"
    trevalon.write(first, points, {**header, "version": "1.4",
                                   "evlrs": [{"user_id": "other", "record_id": 7,
                                              "data": b"before the packets"}]})
    assert stored_record(first) == (b"LASF_Spec", 65535, data)
    back, back_header = trevalon.read(first)
    np.testing.assert_array_equal(back, points)
    assert back_header["waveform_record"] is None
    assert [(e["user_id"], e["record_id"]) for e in back_header["evlrs"]] == \
        [("other", 7), ("LASF_Spec", 65535)]
    # LAS 1.4 to LAS 1.4, by the module, compressed and by the tool.
    second = tmp_path / "second.las"
    trevalon.write(second, back, back_header)
    assert second.read_bytes() == first.read_bytes()
    trevalon.write(tmp_path / "second.vzk", back, back_header)
    assert stored_record(tmp_path / "second.vzk") == (b"LASF_Spec", 65535, data)
    tool = subprocess.run([program("trevalon"), "-i", str(first), "-o", str(tmp_path / "t.las")],
                          capture_output=True, text=True)
    assert tool.returncode == 0, tool.stderr
    assert "waveform" not in tool.stderr
    assert stored_record(tmp_path / "t.las") == (b"LASF_Spec", 65535, data)


def test_packets_without_their_record_are_refused(wave13, tmp_path):
    _, points, header = wave13
    out = tmp_path / "out.las"
    cases = [
        ({**header, "waveform_record": None}, "header\\['waveform_record'\\] is no waveform"),
        ({**header, "waveform_record": None, "version": "1.4"}, "header\\['evlrs'\\] hold no"),
        ({**header, "version": "1.2"}, "needs version 1.3 or 1.4"),
    ]
    for given, message in cases:
        with pytest.raises(trevalon.ArgumentError, match=message):
            trevalon.write(out, points, given)
    assert not out.exists()
    # Packets in a file of their own, or none at all, need no record.
    for encoding, index in ((4, points["wavepacket_index"]), (2, 0)):
        given = points.copy()
        given["wavepacket_index"] = index
        trevalon.write(out, given, {**header, "waveform_record": None,
                                    "global_encoding": encoding})
        assert waveform_start(out) == 0
