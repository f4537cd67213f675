"""Point files (LAS, VZK and the side formats) as numpy arrays, and the tool.

    points, header = trevalon.read("tile.vzk", keep_class=[2])
    trevalon.write("ground.vzk", points, header)
    status = trevalon.run(["-i", "tile.las", "-o", "marked.las"])

`points` is a structured array with one row per point and the fields of its
point format: X, Y, Z (the stored integers; x = X * scales[0] + offsets[0]),
intensity, return_number, number_of_returns, scan_direction_flag,
edge_of_flight_line, classification, synthetic, key_point, withheld,
overlap and scanner_channel (point formats 6-10), scan_angle_rank (0-5) or
scan_angle (6-10, in units of 0.006 degrees), user_data, point_source_id,
gps_time, red, green, blue, nir, the wave packet fields (wavepacket_index,
wavepacket_offset, wavepacket_size, return_point_wave_location, x_t, y_t,
z_t) and the extra bytes by their names (bytes no descriptor names form the
field extra_bytes). `header` is a dict.
"""

import os
import sys

import numpy as np

from . import _trevalon

__all__ = ["Error", "read", "write", "point_dtype", "run"]


class Error(RuntimeError):
    """A file could not be read or written; the message is the error line."""


def _word(value):
    if isinstance(value, bool):
        raise TypeError("a flag takes True or False, not inside a list")
    if isinstance(value, (str, os.PathLike)):
        return os.fspath(value)
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    raise TypeError(f"option value {value!r} is neither a number nor a text")


def _options(options):
    """Keyword arguments as command-line options: keep_class=[2] is
    '-keep_class 2', inside=(x0, y0, x1, y1) '-inside x0 y0 x1 y1', a flag
    True (or False to leave it out)."""
    words = []
    for key, value in options.items():
        flag = "-" + key
        if value is True:
            words.append(flag)
        elif value is False or value is None:
            continue
        elif isinstance(value, (list, tuple, np.ndarray)):
            words.append(flag)
            words.extend(_word(v) for v in value)
        else:
            words += [flag, _word(value)]
    return words


def read(path, **input_options):
    """Reads every point of one input into memory: (points, header).

    Any input the command line takes works; keyword arguments are the input,
    filter, transform and projection options of the command line without
    their dash (keep_class=[2], inside=(x0, y0, x1, y1), merged=True, ...).
    A file that cannot be read completely raises Error.
    """
    result = _trevalon.read(["-i", os.fspath(path)] + _options(input_options))
    if isinstance(result, str):
        raise Error(result)
    return result


# The widths of the fields whose stored bits are fewer than their dtype's.
_LEGACY_BITS = {"return_number": 3, "number_of_returns": 3, "classification": 5}
_EXTENDED_BITS = {"return_number": 4, "number_of_returns": 4, "scanner_channel": 2}
_FLAGS = ("scan_direction_flag", "edge_of_flight_line", "synthetic", "key_point", "withheld",
          "overlap")


def _texts(value, key, size):
    if value is None:
        return None
    if isinstance(value, str):
        try:
            value = value.encode("latin-1")
        except UnicodeEncodeError:
            raise ValueError(f"{key} must be a Latin-1 text") from None
    if not isinstance(value, (bytes, bytearray)) or len(value) > size:
        raise ValueError(f"{key} must be a text of at most {size} characters")
    return bytes(value)


def _bytes(value, key):
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise ValueError(f"{key} must be bytes")
    return bytes(value)


def _record_payload(header, key, size):
    value = header.get(key)
    if value is None:
        return None
    value = _bytes(value, f"header['{key}']")
    if len(value) != size:
        raise ValueError(f"header['{key}'] must be {size} bytes")
    return value


def _integer(value, key, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or \
            not low <= value <= high:
        raise ValueError(f"{key} must be a whole number from {low} to {high}")
    return int(value)


def _records(records, key):
    out = []
    for i, r in enumerate(records or ()):
        where = f"header['{key}'][{i}]"
        if not isinstance(r, dict):
            raise ValueError(f"{where} must be a dict")
        data = _bytes(r.get("data"), where + "['data']")
        out.append((_texts(r.get("user_id"), where + "['user_id']", 16) or b"",
                    _integer(r.get("record_id"), where + "['record_id']", 0, 65535),
                    _texts(r.get("description", b""), where + "['description']", 32) or b"",
                    data,
                    _integer(r.get("reserved", 0), where + "['reserved']", 0, 65535)))
    return out


def _triple(header, key):
    try:
        values = tuple(float(v) for v in header[key])
    except (KeyError, TypeError, ValueError):
        raise ValueError(f"header['{key}'] must hold three numbers") from None
    if len(values) != 3:
        raise ValueError(f"header['{key}'] must hold three numbers")
    return values


def _plain_header(header):
    """The header dict with the types the compiled part takes."""
    if not isinstance(header, dict):
        raise TypeError("header must be a dict")
    if "point_format" not in header:
        raise ValueError("header['point_format'] is missing")
    point_format = _integer(header["point_format"], "header['point_format']", 0, 10)
    version = header.get("version", "1.4" if point_format > 5 else "1.2")
    if isinstance(version, (tuple, list)):
        version = ".".join(str(v) for v in version)
    if version not in ("1.0", "1.1", "1.2", "1.3", "1.4"):
        raise ValueError("header['version'] must be one of '1.0' to '1.4'")
    scales = _triple(header, "scales")
    if not all(s > 0 for s in scales):
        raise ValueError("header['scales'] must be above 0")
    evlrs = _records(header.get("evlrs"), "evlrs")
    if evlrs and version != "1.4":
        raise ValueError("header['evlrs'] need version 1.4")
    wkt = header.get("crs_wkt")
    if wkt is not None and not isinstance(wkt, str):
        raise ValueError("header['crs_wkt'] must be a text or None")
    return {
        "point_format": point_format,
        "version_minor": int(version[2]),
        "scales": scales,
        "offsets": _triple(header, "offsets"),
        "file_source_id": _integer(header.get("file_source_id", 0), "header['file_source_id']",
                                   0, 65535),
        "global_encoding": _integer(header.get("global_encoding", 0),
                                    "header['global_encoding']", 0, 65535),
        "creation_day": _integer(header.get("creation_day", 0), "header['creation_day']", 0, 366),
        "creation_year": _integer(header.get("creation_year", 0), "header['creation_year']", 0,
                                  65535),
        "system_identifier": _texts(header.get("system_identifier"),
                                    "header['system_identifier']", 32),
        "generating_software": _texts(header.get("generating_software"),
                                      "header['generating_software']", 32),
        "vlrs": _records(header.get("vlrs"), "vlrs"),
        "evlrs": evlrs,
        "crs_wkt": wkt,
        "user_data_after_header": _bytes(header.get("user_data_after_header", b""),
                                         "header['user_data_after_header']"),
        "user_data_in_header": _bytes(header.get("user_data_in_header", b""),
                                      "header['user_data_in_header']"),
        "tiling_record": _record_payload(header, "tiling_record", 28),
        "original_record": _record_payload(header, "original_record", 176),
    }


def _conform(points, dtype, extended):
    """The points as rows of `dtype`, every value checked to fit its field."""
    names = points.dtype.names
    missing = [n for n in dtype.names if n not in names]
    unknown = [n for n in names if n not in dtype.names]
    if missing or unknown:
        raise ValueError(
            "the points do not have the fields of the header's point format and extra bytes"
            + (f"; missing: {', '.join(missing)}" if missing else "")
            + (f"; not in it: {', '.join(unknown)}" if unknown else ""))
    if points.dtype == dtype and points.flags.c_contiguous:
        rows = points
    else:
        rows = np.empty(len(points), dtype=dtype)
        for name in dtype.names:
            rows[name] = points[name]
            target = dtype.fields[name][0]
            if target.kind in "iu" and not np.array_equal(rows[name], points[name]):
                raise ValueError(f"field '{name}' holds values that {target.base} cannot hold")
    bits = dict(_EXTENDED_BITS if extended else _LEGACY_BITS)
    bits.update((flag, 1) for flag in _FLAGS)
    for name, width in bits.items():
        if name in dtype.names and len(rows) and (rows[name] >> width).any():
            raise ValueError(f"field '{name}' holds values above {(1 << width) - 1}")
    return rows


def point_dtype(header):
    """The dtype of the points a header dict describes (point_format, scales
    and offsets at least; vlrs for extra bytes), for making new points."""
    dtype = _trevalon.point_dtype(_plain_header(header), 0)
    if isinstance(dtype, str):
        raise ValueError(dtype)
    return dtype


def write(path, points, header):
    """Writes the points as LAS or VZK, by the name's extension.

    `header` is a dict as read() returns it: point_format, scales and offsets
    are needed; version, vlrs, evlrs, crs_wkt (used when no record states a
    system), file_source_id, global_encoding, system_identifier,
    generating_software, creation_day, creation_year, user_data_in_header,
    user_data_after_header, tiling_record and original_record (the payloads
    of the tiling and original-bounds records, or None) are taken when
    given; counts and bounds come from the points. The file appears under
    its name only when complete. A failure raises Error.
    """
    points = np.asarray(points)
    if points.ndim != 1 or points.dtype.names is None:
        raise TypeError("points must be a one-dimensional structured array")
    plain = _plain_header(header)
    tail = points.dtype.fields["extra_bytes"][0].itemsize if "extra_bytes" in \
        points.dtype.names else 0
    dtype = _trevalon.point_dtype(plain, tail)
    if isinstance(dtype, str):
        raise ValueError(dtype)
    rows = _conform(points, dtype, plain["point_format"] > 5)
    error = _trevalon.write(os.fspath(path), rows, plain, tail)
    if error is not None:
        raise Error(error)


def run(args):
    """Runs trevalon in this process with the command-line arguments (without
    the program name) and returns its exit status. Messages go to standard
    error as from the command line. While it runs, an interrupt stops the
    process as it stops the tool."""
    args = [os.fspath(a) if isinstance(a, os.PathLike) else str(a) for a in args]
    sys.stdout.flush()
    sys.stderr.flush()
    return _trevalon.run(args)
