import numpy as np
import pytest

import trevalon
from samples import SHARED, StoredPoints, las_samples, shared_dir, vzk_goldens


@pytest.mark.parametrize("name", las_samples())
def test_las_written_back_holds_the_same_records(name, tmp_path):
    path = SHARED / "las" / name
    points, header = trevalon.read(path)
    out = tmp_path / "out.las"
    trevalon.write(out, points, header)
    stored, written = StoredPoints(path), StoredPoints(out)
    assert written.record_bytes() == stored.record_bytes()
    assert (written.point_format, written.record_length, written.version_minor) == \
        (stored.point_format, stored.record_length, stored.version_minor)
    again, again_header = trevalon.read(out)
    # Bounds are those of the points written, whatever the input claimed.
    for key in ("vlrs", "evlrs", "scales", "offsets", "crs_wkt", "file_source_id",
                "global_encoding", "creation_day", "creation_year", "user_data_after_header"):
        assert again_header[key] == header[key], key


@pytest.mark.parametrize("name,twin", vzk_goldens())
def test_golden_vzk_written_back_is_the_same_file_from_its_points_on(name, twin, tmp_path):
    golden = shared_dir("vzk") / name
    points, header = trevalon.read(golden)
    out = tmp_path / "out.vzk"
    if header["global_encoding"] & 2 and header["waveform_record"] is None:
        # Its wave packets point into waveform data the file does not hold.
        with pytest.raises(trevalon.ArgumentError, match="clear that bit"):
            trevalon.write(out, points, header)
        header["global_encoding"] &= ~2
    trevalon.write(out, points, header)
    data, expected = out.read_bytes(), golden.read_bytes()
    # The headers may say other software wrote them; the points are coded alike.
    start = StoredPoints(golden).offset
    assert StoredPoints(out).offset == start
    assert data[start:] == expected[start:]
    # And as LAS: the twin's records.
    trevalon.write(tmp_path / "out.las", points, header)
    assert StoredPoints(tmp_path / "out.las").record_bytes() == StoredPoints(twin).record_bytes()


def test_header_user_data_and_kept_records_come_back(tmp_path):
    """Bytes inside the header block, and the tiling and original-bounds
    records the reader holds as header fields, survive read -> write."""
    import struct
    points, header = trevalon.read(shared_dir("las") / "simple.las")
    assert header["user_data_in_header"] == b""
    assert header["tiling_record"] is None and header["original_record"] is None
    tiling = struct.pack("<IIIffff", 3, 17, 5 | (1 << 30), 0.0, 100.0, 50.0, 150.0)
    original = struct.pack("<16Q6d", 1065, *range(1, 16), 1.5, 2.5, 3.5, 4.5, -1.0, 9.0)
    given = {**header, "user_data_in_header": b"\x01in-header\x00",
             "tiling_record": tiling, "original_record": original}
    first = tmp_path / "first.las"
    trevalon.write(first, points, given)
    data = first.read_bytes()
    header_size = struct.unpack_from("<H", data, 94)[0]
    assert data[header_size - 11:header_size] == b"\x01in-header\x00"
    _, back = trevalon.read(first)
    for key in ("user_data_in_header", "tiling_record", "original_record", "vlrs"):
        assert back[key] == given[key], key
    # Once more from what was read: the same file from the header on.
    second = tmp_path / "second.las"
    trevalon.write(second, *trevalon.read(first))
    assert second.read_bytes() == data


def test_changed_points_are_written_as_changed(tmp_path):
    points, header = trevalon.read(shared_dir("vzk") / "syn_f6.vzk")
    ground = points[points["classification"] == 2].copy()
    assert 0 < len(ground) < len(points)
    ground["classification"] = 40  # beyond the legacy 31
    ground["overlap"][::2] = 1
    ground["scan_angle"] = -ground["scan_angle"]
    trevalon.write(tmp_path / "ground.vzk", ground, header)
    back, back_header = trevalon.read(tmp_path / "ground.vzk")
    np.testing.assert_array_equal(back, ground)
    assert back_header["point_count"] == len(ground)
    # Bounds follow the points written.
    sx, sy, sz = header["scales"]
    ox, oy, oz = header["offsets"]
    assert back_header["mins"][0] == pytest.approx(ground["X"].min() * sx + ox)
    assert back_header["maxs"][2] == pytest.approx(ground["Z"].max() * sz + oz)


def test_points_of_other_types_and_order_are_converted(tmp_path):
    points, header = trevalon.read(shared_dir("las") / "simple.las")
    names = list(reversed(points.dtype.names))
    widened = np.zeros(len(points), [(n, "f8" if n == "X" else "i8") if n != "gps_time"
                                     else (n, "f8") for n in names])
    for n in names:
        widened[n] = points[n]
    trevalon.write(tmp_path / "out.las", widened, header)
    back, _ = trevalon.read(tmp_path / "out.las")
    np.testing.assert_array_equal(back, points)


def test_new_points_from_the_header_dtype(tmp_path):
    wkt = trevalon.read(shared_dir("las") / "autzen.las")[1]["crs_wkt"]
    header = {"point_format": 7, "scales": (0.01, 0.01, 0.01), "offsets": (1000, 2000, 0),
              "crs_wkt": wkt}
    points = np.zeros(3, trevalon.point_dtype(header))
    points["X"] = [1, 2, 3]
    points["red"] = 65535
    points["classification"] = 2
    trevalon.write(tmp_path / "new.las", points, header)
    back, back_header = trevalon.read(tmp_path / "new.las")
    np.testing.assert_array_equal(back, points)
    assert back_header["version"] == "1.4"
    assert back_header["crs_wkt"] is not None and "2994" in back_header["crs_wkt"]
    assert any(v["record_id"] == 2112 for v in back_header["vlrs"])


BAD_POINTS = [
    # (what is done to the points, the message)
    (lambda p: p.__setitem__("return_number", 8), "'return_number' holds values above 7"),
    (lambda p: p.__setitem__("synthetic", 2), "'synthetic' holds values above 1"),
    (lambda p: p.__setitem__("classification", 32), "'classification' holds values above 31"),
]


@pytest.mark.parametrize("change,message", BAD_POINTS)
def test_values_the_records_cannot_hold_are_refused(change, message, tmp_path):
    points, header = trevalon.read(shared_dir("las") / "simple.las")
    change(points)
    with pytest.raises(ValueError, match=message):
        trevalon.write(tmp_path / "out.las", points, header)
    assert not (tmp_path / "out.las").exists()


def test_refused_points_headers_and_names(tmp_path):
    points, header = trevalon.read(shared_dir("las") / "simple.las")
    out = tmp_path / "out.las"
    fractional = np.zeros(len(points), [(n, "f8") for n in points.dtype.names])
    fractional["X"] = 0.5
    cases = [
        (points[["X", "Y", "Z"]], header, ValueError, "missing: intensity"),
        (fractional, header, ValueError, "'X' holds values that int32 cannot hold"),
        (points, {**header, "point_format": 11}, ValueError, "point_format"),
        (points, {**header, "scales": (0.01, 0)}, ValueError, "scales"),
        (points, {**header, "version": "2.0"}, ValueError, "version"),
        (points, {**header, "vlrs": [{"user_id": "x", "record_id": 1, "data": "text"}]},
         ValueError, r"\['data'\] must be bytes"),
        (points, {**header, "point_format": 1}, ValueError, "not in it: red, green, blue"),
        (points.reshape(1, -1), header, TypeError, "one-dimensional"),
        (points, {**header, "tiling_record": b"short"}, ValueError, "must be 28 bytes"),
        (points, {**header, "user_data_in_header": "text"}, ValueError, "must be bytes"),
    ]
    for given, given_header, error, message in cases:
        with pytest.raises(error, match=message):
            trevalon.write(out, given, given_header)
    with pytest.raises(trevalon.Error, match="^ERROR: .*neither .las nor .vzk"):
        trevalon.write(tmp_path / "out.txt", points, header)
    with pytest.raises(trevalon.Error, match="^ERROR: "):
        trevalon.write(tmp_path / "no_such_folder" / "out.las", points, header)
    assert list(tmp_path.iterdir()) == []
