"""Shared sample files, the built programs, and an independent model of the
stored LAS point records that the module's arrays are checked against."""

import os
import pathlib
import struct

import numpy as np
import pytest

SHARED = pathlib.Path(os.environ.get("TREVALON_SHARED", "../shared")) / "testdata"
BIN = pathlib.Path(os.environ.get("TREVALON_BIN", "build/tool")).resolve()

# The stored record size of every point format.
RECORD_SIZE = {0: 20, 1: 28, 2: 26, 3: 34, 4: 57, 5: 63, 6: 30, 7: 36, 8: 38, 9: 59, 10: 67}


def shared_dir(name):
    folder = SHARED / name
    if not folder.is_dir():
        pytest.skip(f"no shared samples in {folder}")
    return folder


def program(name):
    path = BIN / name
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} is not built")
    return str(path)


def las_samples():
    folder = SHARED / "las"
    return sorted(p.name for p in folder.glob("*.las")) if folder.is_dir() else []


def vzk_goldens():
    """Golden VZK files with their LAS twins, as their README lists them."""
    folder = SHARED / "vzk"
    pairs = []
    for vzk in sorted(folder.glob("*.vzk")) if folder.is_dir() else []:
        twin = folder / (vzk.stem + ".las")
        if not twin.exists():
            twin = SHARED / "las" / (vzk.stem + ".las")
        pairs.append((vzk.name, str(twin)))
    return pairs


class StoredPoints:
    """The header facts and point records of a LAS file, read with struct."""

    def __init__(self, path):
        data = pathlib.Path(path).read_bytes()
        self.version_minor = data[25]
        self.offset = struct.unpack_from("<I", data, 96)[0]
        self.point_format = data[104] & 0x3F
        self.record_length = struct.unpack_from("<H", data, 105)[0]
        count = struct.unpack_from("<I", data, 107)[0]
        if self.version_minor >= 4 and len(data) >= 255:
            count = struct.unpack_from("<Q", data, 247)[0] or count
        self.scales = struct.unpack_from("<3d", data, 131)
        self.offsets = struct.unpack_from("<3d", data, 155)
        self._data, self._count = data, count

    @property
    def records(self):
        """The point records, one row each (LAS files only)."""
        return np.frombuffer(self._data, np.uint8, self._count * self.record_length,
                             self.offset).reshape(self._count, self.record_length)

    def record_bytes(self):
        return self.records.tobytes()

    def _at(self, start, dtype):
        size = np.dtype(dtype).itemsize
        return np.ascontiguousarray(self.records[:, start:start + size]).view(dtype)[:, 0]

    def fields(self):
        """Every field by the module's name, decoded from the stored bytes."""
        f = self.point_format
        r = self.records
        out = {"X": self._at(0, "<i4"), "Y": self._at(4, "<i4"), "Z": self._at(8, "<i4"),
               "intensity": self._at(12, "<u2")}
        if f <= 5:
            b, c = r[:, 14], r[:, 15]
            out.update(return_number=b & 7, number_of_returns=(b >> 3) & 7,
                       scan_direction_flag=(b >> 6) & 1, edge_of_flight_line=b >> 7,
                       classification=c & 31, synthetic=(c >> 5) & 1, key_point=(c >> 6) & 1,
                       withheld=c >> 7, scan_angle_rank=self._at(16, "i1"),
                       user_data=r[:, 17], point_source_id=self._at(18, "<u2"))
            at = 20
            if f in (1, 3, 4, 5):
                out["gps_time"] = self._at(at, "<f8")
                at += 8
            if f in (2, 3, 5):
                at = self._colours(out, at, nir=False)
            if f in (4, 5):
                at = self._wave_packet(out, at)
        else:
            b, c = r[:, 14], r[:, 15]
            out.update(return_number=b & 15, number_of_returns=b >> 4, synthetic=c & 1,
                       key_point=(c >> 1) & 1, withheld=(c >> 2) & 1, overlap=(c >> 3) & 1,
                       scanner_channel=(c >> 4) & 3, scan_direction_flag=(c >> 6) & 1,
                       edge_of_flight_line=c >> 7, classification=r[:, 16], user_data=r[:, 17],
                       scan_angle=self._at(18, "<i2"), point_source_id=self._at(20, "<u2"),
                       gps_time=self._at(22, "<f8"))
            at = 30
            if f in (7, 8, 10):
                at = self._colours(out, at, nir=f != 7)
            if f in (9, 10):
                at = self._wave_packet(out, at)
        self.extra = r[:, RECORD_SIZE[f]:]
        return out

    def _colours(self, out, at, nir):
        for name in ("red", "green", "blue") + (("nir",) if nir else ()):
            out[name] = self._at(at, "<u2")
            at += 2
        return at

    def _wave_packet(self, out, at):
        for name, dtype in (("wavepacket_index", "u1"), ("wavepacket_offset", "<u8"),
                            ("wavepacket_size", "<u4"), ("return_point_wave_location", "<f4"),
                            ("x_t", "<f4"), ("y_t", "<f4"), ("z_t", "<f4")):
            out[name] = self._at(at, dtype)
            at += np.dtype(dtype).itemsize
        return at


def extra_bytes_descriptors(header):
    """(name, size) of each extra-bytes descriptor in the header's records."""
    sizes = [1, 1, 2, 2, 4, 4, 8, 8, 4, 8]
    out = []
    for vlr in header["vlrs"]:
        if vlr["user_id"] != "LASF_Spec" or vlr["record_id"] != 4:
            continue
        data = vlr["data"]
        for at in range(0, len(data) - 191, 192):
            data_type, options = data[at + 2], data[at + 3]
            name = data[at + 4:at + 36].split(b"\0")[0].decode("latin-1")
            size = options if data_type == 0 else \
                sizes[(data_type - 1) % 10] * ((data_type - 1) // 10 + 1)
            out.append((name, size))
    return out
