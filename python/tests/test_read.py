import shutil
import subprocess

import numpy as np
import pytest

import trevalon
from samples import (RECORD_SIZE, SHARED, StoredPoints, extra_bytes_descriptors, las_samples,
                     program, shared_dir, vzk_goldens)


def check_fields(points, header, stored):
    """Every field of the array against the stored records; the names are
    exactly those of the point format and its extra bytes."""
    expected = stored.fields()
    assert header["point_format"] == stored.point_format
    assert len(points) == len(stored.records)
    standard = [n for n in points.dtype.names if n in expected]
    assert standard == [n for n in expected if n in points.dtype.names]
    assert set(expected) <= set(points.dtype.names)
    for name, values in expected.items():
        np.testing.assert_array_equal(points[name], values, err_msg=name)
    # The extra bytes come last, byte for byte.
    extra = stored.record_length - RECORD_SIZE[stored.point_format]
    rows = points.view(np.uint8).reshape(len(points), points.dtype.itemsize)
    np.testing.assert_array_equal(rows[:, points.dtype.itemsize - extra:], stored.extra)
    # Described extra bytes by their names, the rest as one field.
    extra_names = [n for n in points.dtype.names if n not in expected]
    described = [name for name, _ in extra_bytes_descriptors(header)]
    if extra:
        assert extra_names[:len(described)] == described
        undescribed = extra - sum(size for _, size in extra_bytes_descriptors(header))
        if undescribed:
            assert extra_names[-1] == "extra_bytes"
            assert points.dtype["extra_bytes"].itemsize == undescribed
    else:
        assert extra_names == []


@pytest.mark.parametrize("name", las_samples())
def test_las_samples_read_as_stored(name):
    path = SHARED / "las" / name
    points, header = trevalon.read(path)
    stored = StoredPoints(path)
    check_fields(points, header, stored)
    assert header["scales"] == stored.scales
    assert header["offsets"] == stored.offsets
    assert header["point_count"] == len(points)
    assert header["version"] == f"1.{stored.version_minor}"


@pytest.mark.parametrize("name,twin", vzk_goldens())
def test_golden_vzk_files_read_as_their_las_twins(name, twin):
    points, header = trevalon.read(shared_dir("vzk") / name)
    check_fields(points, header, StoredPoints(twin))
    twin_points, twin_header = trevalon.read(twin)
    assert points.dtype == twin_points.dtype
    assert header["vlrs"] == twin_header["vlrs"]


def test_header_states_records_and_system():
    folder = shared_dir("las")
    _, header = trevalon.read(folder / "1_4_w_evlr.las")
    assert header["version"] == "1.4" and len(header["evlrs"]) == 1
    assert isinstance(header["evlrs"][0]["data"], bytes)
    _, header = trevalon.read(folder / "autzen.las")
    # Geo keys come back as the system's WKT.
    assert header["crs_wkt"] is not None and "2994" in header["crs_wkt"]
    assert any(v["user_id"] == "LASF_Projection" and v["record_id"] == 34735
               for v in header["vlrs"])
    _, header = trevalon.read(folder / "simple.las")
    assert header["crs_wkt"] is None
    points, header = trevalon.read(folder / "no-points.las")
    assert len(points) == 0 and header["point_count"] == 0


def test_input_options_filter_and_clip():
    path = shared_dir("las") / "simple.las"
    everything, header = trevalon.read(path)
    ground, _ = trevalon.read(path, keep_class=[2])
    np.testing.assert_array_equal(ground, everything[everything["classification"] == 2])
    some, _ = trevalon.read(path, keep_class=(1, 2), drop_return=[1])
    kept = np.isin(everything["classification"], [1, 2]) & (everything["return_number"] != 1)
    np.testing.assert_array_equal(some, everything[kept])
    # A rectangle in coordinates: the lower bounds inside, the upper outside.
    sx, sy, _ = header["scales"]
    ox, oy, _ = header["offsets"]
    x = everything["X"] * sx + ox
    y = everything["Y"] * sy + oy
    x0, y0 = np.percentile(x, 25), np.percentile(y, 25)
    x1, y1 = np.percentile(x, 75), np.percentile(y, 75)
    inside, inside_header = trevalon.read(path, inside=(x0, y0, x1, y1))
    chosen = (x >= x0) & (x < x1) & (y >= y0) & (y < y1)
    assert 0 < len(inside) < len(everything)
    np.testing.assert_array_equal(inside, everything[chosen])
    assert inside_header["point_count"] == len(inside)


def test_several_files_read_only_merged(tmp_path):
    folder = shared_dir("las")
    for name in ("simple.las", "100-points.las"):
        shutil.copy(folder / name, tmp_path / name)
    with pytest.raises(trevalon.Error, match="names 2 files"):
        trevalon.read(tmp_path / "*.las")
    merged, _ = trevalon.read(tmp_path / "*.las", merged=True)
    assert len(merged) == 1065 + 100


def test_wrong_options_raise_the_error_line():
    path = shared_dir("las") / "simple.las"
    with pytest.raises(trevalon.Error, match="^ERROR: cannot understand argument '-no_such'"):
        trevalon.read(path, no_such=3)
    with pytest.raises(trevalon.Error, match="^ERROR: "):
        trevalon.read(path, keep_class=["two"])
    with pytest.raises(TypeError):
        trevalon.read(path, keep_class=[object()])


def damage(folder, tmp_path):
    """Damaged copies of sample files, by what is wrong with them."""
    vzk = (folder / "vzk" / "syn_f3.vzk").read_bytes()
    las = (folder / "las" / "simple.las").read_bytes()
    garbled = bytearray(vzk)
    for i in range(60000, 60400):
        garbled[i] ^= 0x5A
    files = {
        "cut.vzk": vzk[:100000],
        "garbled.vzk": bytes(garbled),
        "cut.las": las[:20000],
        "junk.las": b"not a point file " * 20,
    }
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    return list(files) + ["missing.las"]


def test_damaged_files_raise_the_tools_error_line(tmp_path):
    shared_dir("vzk")
    trevalon_program = program("trevalon")
    for name in damage(SHARED, tmp_path):
        tool = subprocess.run([trevalon_program, "-i", name, "-o", "out.las"], cwd=tmp_path,
                              capture_output=True, text=True)
        assert tool.returncode == 1, name
        first = next(line for line in tool.stderr.splitlines() if line.startswith("ERROR: "))
        with pytest.raises(trevalon.Error) as raised:
            # The same name as the tool got, so that the lines can be alike.
            with pytest.MonkeyPatch.context() as mp:
                mp.chdir(tmp_path)
                trevalon.read(name)
        assert isinstance(raised.value, RuntimeError)
        assert str(raised.value) == first, name


def test_side_formats_read_with_their_options(tmp_path):
    (tmp_path / "p.txt").write_text("1.5 2.25 3.0 7 2\n4.5 5.25 6.0 9 5\n")
    points, header = trevalon.read(tmp_path / "p.txt", iparse="xyzic", keep_class=[5])
    assert len(points) == 1
    assert (points["intensity"][0], points["classification"][0]) == (9, 5)
    (sx, sy, sz), (ox, oy, oz) = header["scales"], header["offsets"]
    assert points["X"][0] * sx + ox == pytest.approx(4.5)
    assert points["Z"][0] * sz + oz == pytest.approx(6.0)


def test_text_beyond_the_first_points_quantization_is_read_again(tmp_path):
    # The first point lies within what could be degrees; the others need
    # the quantization of all points, as -populate chooses it.
    rows = [(0.5 + 40.0 * k, 0.25 + 90.0 * k, 10.0 + k) for k in range(12)]
    (tmp_path / "p.txt").write_text("".join("%.2f %.2f %.2f\n" % r for r in rows))
    points, header = trevalon.read(tmp_path / "p.txt", iparse="xyz")
    populated, populated_header = trevalon.read(tmp_path / "p.txt", iparse="xyz", populate=True)
    assert header["scales"] == populated_header["scales"]
    assert header["offsets"] == populated_header["offsets"]
    np.testing.assert_array_equal(points, populated)
    (sx, sy, sz), (ox, oy, oz) = header["scales"], header["offsets"]
    np.testing.assert_allclose(points["X"] * sx + ox, [r[0] for r in rows])
    np.testing.assert_allclose(points["Y"] * sy + oy, [r[1] for r in rows])
