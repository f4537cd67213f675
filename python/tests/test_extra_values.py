"""Extra-bytes attributes as their descriptors define them: scaled and
offset, no-data as NaN, and such values stored back as the right integers."""

import struct

import numpy as np
import pytest

import trevalon
from samples import StoredPoints, shared_dir

NO_DATA, MIN, MAX, SCALE, OFFSET = 1, 2, 4, 8, 16


def descriptor(name, data_type, options=0, no_data=(0, 0, 0), scale=(1, 1, 1),
               offset=(0, 0, 0)):
    """One 192-byte extra-bytes descriptor; no-data typed as the base type's
    64-bit kind."""
    kind = "d" if (data_type - 1) % 10 >= 8 else "Q" if (data_type - 1) % 2 == 0 else "q"
    return (struct.pack("<2xBB32s4x", data_type, options, name.encode())
            + struct.pack("<3" + kind, *no_data) + bytes(48)
            + struct.pack("<3d", *scale) + struct.pack("<3d", *offset) + bytes(32))


def header_with(*descriptors):
    return {"point_format": 1, "version": "1.4", "scales": (0.01, 0.01, 0.01),
            "offsets": (0, 0, 0),
            "vlrs": [{"user_id": "LASF_Spec", "record_id": 4, "data": b"".join(descriptors)}]}


def stored_extra(path, start, dtype, count=1):
    """The stored values of an attribute, from the records' extra bytes."""
    stored = StoredPoints(path)
    stored.fields()
    end = start + np.dtype(dtype).itemsize * count
    return np.ascontiguousarray(stored.extra[:, start:end]).view(dtype)


def test_scaled_values_with_no_data_are_stored_as_their_integers(tmp_path):
    header = header_with(
        descriptor("height", 4, NO_DATA | SCALE | OFFSET, (-32768, 0, 0), (0.01, 1, 1),
                   (100, 0, 0)),
        descriptor("pair", 13, NO_DATA | SCALE, (65535, 9, 0), (0.5, 2, 1)),
        descriptor("half", 6, SCALE, scale=(0.5, 1, 1)),
        descriptor("ratio", 9, SCALE | OFFSET, scale=(0.5, 1, 1), offset=(1, 0, 0)))
    points = np.zeros(5, trevalon.point_dtype(header))
    heights = np.array([100.0, 99.99, 100.015, np.nan, -227.67])
    pairs = np.array([[0.5, 14], [np.nan, np.nan], [1.2, 4], [0, 0], [32767.5, 130070]])
    trevalon.set_extra_values(points, header, "height", heights)
    trevalon.set_extra_values(points, header, "pair", pairs)
    trevalon.set_extra_values(points, header, "half", [0.25, -0.25, 1.5, -2, 5])
    trevalon.set_extra_values(points, header, "ratio", [2.0, 0.0, np.nan, 3.5, 1])
    out = tmp_path / "out.las"
    trevalon.write(out, points, header)
    # The stored integers: nearest, half away from zero; no-data for NaN.
    np.testing.assert_array_equal(stored_extra(out, 0, "<i2")[:, 0],
                                  [0, -1, 2, -32768, -32767])
    np.testing.assert_array_equal(stored_extra(out, 2, "<u2", 2),
                                  [[1, 7], [65535, 9], [2, 2], [0, 0], [65535, 65035]])
    np.testing.assert_array_equal(stored_extra(out, 6, "<i4")[:, 0], [1, -1, 3, -4, 10])
    np.testing.assert_array_equal(stored_extra(out, 10, "<f4")[:, 0], [2, -2, np.nan, 5, 0])
    back, back_header = trevalon.read(out)
    # The stored values stay what the fields hold; the scaled ones come back.
    np.testing.assert_array_equal(back["height"], [0, -1, 2, -32768, -32767])
    np.testing.assert_allclose(trevalon.extra_values(back, back_header, "height"),
                               [100.0, 99.99, 100.02, np.nan, -227.67])
    np.testing.assert_array_equal(trevalon.extra_values(back, back_header, "pair"),
                                  [[0.5, 14], [np.nan, np.nan], [1, 4], [0, 0], [np.nan, 130070]])
    np.testing.assert_array_equal(trevalon.extra_values(back, back_header, "half"),
                                  [0.5, -0.5, 1.5, -2, 5])
    np.testing.assert_array_equal(trevalon.extra_values(back, back_header, "ratio"),
                                  [2, 0, np.nan, 3.5, 1])


def test_unscaled_attributes_of_a_sample_read_as_stored():
    points, header = trevalon.read(shared_dir("las") / "extrabytes.las")
    for name in ("Intensity", "Time"):
        np.testing.assert_array_equal(trevalon.extra_values(points, header, name),
                                      points[name].astype(np.float64))
    assert trevalon.extra_values(points, header, "Colors").shape == (len(points), 3)


def test_values_that_cannot_be_stored_leave_the_points_alone():
    header = header_with(descriptor("height", 4, SCALE | OFFSET, scale=(0.01, 1, 1),
                                    offset=(100, 0, 0)),
                         descriptor("Reserved", 0, 3))
    points = np.zeros(3, trevalon.point_dtype(header))
    cases = [
        ("height", [0, 100, 500], "beyond what int16 holds"),
        ("height", [100, np.nan, 100], "no no-data value to store NaN"),
        ("height", [np.inf, 100, 100], "beyond what int16 holds"),
        ("height", [1, 2], "points' shape"),
        ("height", ["high", "low", "mid"], "points' shape"),
        ("Reserved", [1, 2, 3], "no typed extra-bytes attribute.*those are: height"),
        ("X", [1, 2, 3], "no typed extra-bytes attribute"),
    ]
    for name, values, message in cases:
        with pytest.raises(trevalon.ArgumentError, match=message):
            trevalon.set_extra_values(points, header, name, values)
        assert points.tobytes() == bytes(points.nbytes)
    with pytest.raises(trevalon.ArgumentError, match="no field 'height'"):
        trevalon.extra_values(points[["X", "Y"]], header, "height")
